/*
 * Drives the layout editor's model without a window: each case builds a model, fills it from JSON
 * or item by item, sends canvas points or edits, and compares the resulting rectangles, return
 * values, log lines or JSON text. Two coordinate systems meet here, texture pixels with y counted
 * upwards and canvas pixels with y counted downwards and scaled by the zoom, so many expected
 * numbers are one converted into the other. Drag cases depend on call order: a press selects, a
 * second press on a corner of the selected item grabs it, drags change it, and a release ends it.
 * The last cases check the document built for storing and the rules for the aircraft id it is
 * filed under.
 */
#include "ui/layout_editor/model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layouts/layout_document.hpp"
#include "support/log_capture.hpp"

namespace panelora::ui {
namespace {

// Holds only the geometry of an item, so that drag cases can compare the four edges without
// repeating id and name. The defaulted comparison is exact, which works because the expected edges
// are whole texture pixels.
struct Edges {
    double l, b, r, t;
    bool operator==(const Edges&) const = default;
};

Edges edges(const RectItem& item) {
    return {item.l, item.b, item.r, item.t};
}

// Lets a failed comparison print the edges by name. It sits in the same namespace as the struct,
// so argument-dependent lookup finds it from inside GoogleTest.
std::ostream& operator<<(std::ostream& out, const Edges& e) {
    return out << "(l " << e.l << ", b " << e.b << ", r " << e.r << ", t " << e.t << ")";
}

// A 1000 x 1000 texture at zoom 1 (canvas y = 1000 - texture y) with one selected item,
// l 400, b 400, r 450, t 450: drawn from (400, 550) to (450, 600).
struct EditorOnTexture {
    EditorOnTexture() : model("B738") {
        model.process_loaded_data(Json::parse(R"({"width": 1000, "height": 1000, "windows": [
            {"id": 1, "name": "PFD", "x": 400, "y": 400, "w": 50, "h": 50}]})"));
        model.set_auto_zoom(1.0);
    }
    // Accepts a plain selection as well as a grabbed corner and only rejects a miss, so a case
    // that cares which of the two happened has to call on_press itself.
    void press(QPointF at) {
        EXPECT_NE(model.on_press(at), PressResult::deselected) << "at " << at.x() << ", " << at.y();
    }
    Edges item() const { return edges(model.rects().at(0)); }

    LayoutEditorModel model;
};

TEST(LayoutEditorCoordinates, TexturePointsAndPointerPositionsConvertBothWays) {
    CanvasFrame frame{.canvas_w = 2048, .canvas_h = 1024, .zoom = 0.5};
    // x is 100 * 0.5 = 50, and y is flipped before scaling: (1024 - 200) * 0.5 = 412.
    EXPECT_EQ(frame.to_canvas({100, 200}), QPointF(50, 412));
    EXPECT_EQ(frame.to_canvas({0, 0}), QPointF(0, 512));  // texture origin: bottom-left
    EXPECT_EQ(frame.to_texture(QPointF(50, 412)), (TexturePoint{100, 200}));
    // Pointer quotients are cut toward zero, also left of and above the drawing.
    EXPECT_EQ(frame.to_texture(QPointF(50.9, 412.9)), (TexturePoint{101, 199}));
    // The cut comes before the flip: -0.9 / 0.5 = -1.8 becomes -1, and 1024 - (-1) = 1025.
    // Rounding down would give -2 and 1026 instead.
    EXPECT_EQ(frame.to_texture(QPointF(-0.9, -0.9)), (TexturePoint{-1, 1025}));
    EXPECT_EQ(frame.drawing_size(), QSize(1024, 512));
    frame.zoom = 0.3;
    // Fractions are dropped here too: 614.4 and 307.2 become 614 and 307.
    EXPECT_EQ(frame.drawing_size(), QSize(614, 307));
}

TEST(LayoutEditorLoad, AStoredLayoutGivesTheCanvasAndItsDrawnRectangles) {
    // Starts under a placeholder name to show that the document's own aircraft replaces it.
    LayoutEditorModel model("Unknown");
    model.process_loaded_data(Json::parse(R"({"aircraft": "Laminar_Research_C172",
        "width": 2048, "height": 1024,
        "windows": [{"id": 3, "name": "PFD", "x": 100, "y": 200, "w": 300, "h": 150}]})"));
    EXPECT_EQ(model.aircraft_name(), "Laminar_Research_C172");
    ASSERT_EQ(model.rects().size(), 1U);
    // Width and height are turned into far edges on loading: r = 100 + 300 and t = 200 + 150.
    EXPECT_EQ(model.rects()[0], (RectItem{3, 100, 200, 400, 350, "PFD"}));
    const CanvasFrame& frame = model.frame();
    EXPECT_EQ(frame.canvas_w, 2048);
    EXPECT_EQ(frame.canvas_h, 1024);
    const double zoom = frame.zoom;
    // The upper canvas edge comes from t, 1024 - 350 = 674, and the lower one from b, 1024 - 200 =
    // 824. The zoom is read from the frame, so this check does not depend on the value it has
    // after loading.
    EXPECT_EQ(frame.drawn_rect(model.rects()[0]),
              QRectF(QPointF(100 * zoom, 674 * zoom), QPointF(400 * zoom, 824 * zoom)));
}

TEST(LayoutEditorLoad, TheCanvasTakesTheStoredSizeOnlyWhenBothAreAboveZero) {
    // Either side being missing, zero or not a number rejects the pair as a whole, so a good width
    // is not combined with a default height. Fractions are cut, and a malformed window list does
    // not stop the size from being taken.
    const std::vector<std::pair<const char*, QSize>> cases = {
        {R"({"width": 2048.7, "height": 1024})", QSize(2048, 1024)},
        {R"({"width": 2048, "height": 0})", QSize(4096, 4096)},
        {R"({"width": 2048})", QSize(4096, 4096)},
        {R"({"width": "2048", "height": 1024})", QSize(4096, 4096)},
        {R"({"width": 0, "height": 0, "texture_name": "no2Dpanel"})", QSize(4096, 4096)},
        {R"({"windows": []})", QSize(4096, 4096)},
        {R"([{"width": 2048, "height": 1024}])", QSize(4096, 4096)},  // not a document
        {R"({"width": 100, "height": 100, "windows": {"id": 1}})", QSize(100, 100)},
    };
    for (const auto& [text, size] : cases) {
        LayoutEditorModel model("A320");
        model.process_loaded_data(Json::parse(text));
        EXPECT_EQ(QSize(model.frame().canvas_w, model.frame().canvas_h), size) << text;
    }
}

TEST(LayoutEditorLoad, InvalidEntriesAreSkippedAndTheRestLoadedAsTheyAre) {
    test::CapturedLog log;
    LayoutEditorModel model("A320");
    // Missing sizes are read as 0, which is why TEX is dropped. DOT goes because it starts at the
    // origin and is only 10 by 10, while EDGE stays because one side is 11. Absent names are made
    // from the id, and an absent id counts as 0, giving Win0.
    model.process_loaded_data(Json::parse(R"({"windows": [
        {"id": 1, "name": "ZERO", "x": 5, "y": 5, "w": 0, "h": 40},
        {"id": 2, "name": "NEG", "x": 5, "y": 5, "w": 40, "h": -1},
        {"id": 3, "name": "DOT", "x": 0, "y": 0, "w": 10, "h": 10},
        {"id": 4, "name": "TEX", "texture_id": 12},
        {"id": 5, "name": "BAD", "x": "left", "y": 0, "w": 20, "h": 20},
        "not a window",
        {"id": 6, "name": "EDGE", "x": 0, "y": 0, "w": 11, "h": 10},
        {"id": 7, "x": 0.5, "y": 1, "w": 20.25, "h": 30},
        {"x": 10, "y": 10, "w": 20, "h": 20}]})"));
    const std::vector<RectItem> expected = {
        {6, 0, 0, 11, 10, "EDGE"}, {7, 0.5, 1, 20.75, 31, "Win7"}, {0, 10, 10, 30, 30, "Win0"}};
    EXPECT_EQ(model.rects(), expected);
    EXPECT_TRUE(log.contains(
        "[LayoutEditor] Skipping invalid zone 'ZERO' (ID 1): zero/negative dimensions (w=0, "
        "h=40)"));
    EXPECT_TRUE(log.contains(
        "[LayoutEditor] Skipping likely invalid zone 'DOT' (ID 3): at origin with tiny size"));
    EXPECT_TRUE(log.contains("'TEX' (ID 4): zero/negative dimensions (w=0, h=0)"));
    EXPECT_TRUE(log.contains("[LayoutEditor] Error loading item {\"id\":5,"));
    EXPECT_TRUE(log.contains("[LayoutEditor] Error loading item \"not a window\""));
    // The count covers ZERO, NEG, DOT and TEX. The two entries that could not be read at all are
    // logged as errors and are not part of it.
    EXPECT_TRUE(log.contains("[LayoutEditor] Filtered out 4 invalid zone(s)"));
}

TEST(LayoutEditorLoad, AStoredLayoutKeepsThePluginsWindowsOut) {
    const streaming::WindowMap windows = {{2, "ND"}, {1, "PFD"}, {3, "EICAS"}};
    // EICAS, id 3, has no rectangle on purpose, so discovery has to leave it out. The map of names
    // lists id 2 before id 1, while the expected result is ordered by id.
    const std::map<int, streaming::WindowRect> rects = {{1, {0, 0, 100, 50}},
                                                        {2, {100, 0, 200, 50}}};
    test::CapturedLog log;
    LayoutEditorModel model("");
    EXPECT_EQ(model.aircraft_name(), "Unknown");
    // An item from before the load, there to prove that loading replaces the list instead of
    // adding to it.
    model.add_rect_item(9, 1, 1, 50, 50, "OLD");

    // An empty object still counts as a stored layout. Only std::nullopt, or a store that is not
    // ready, leads to discovery, so an intentionally empty layout is not refilled from the plugin.
    EXPECT_EQ(model.load_initial_data(true, Json::object(), windows, rects),
              InitialLoad::stored_layout);
    EXPECT_TRUE(model.rects().empty());
    EXPECT_EQ(model.frame().canvas_w, DEFAULT_CANVAS_SIZE);
    EXPECT_TRUE(log.contains("[LayoutEditor] Loaded config from Database for Unknown"));

    // No stored layout, or no store at all: the plugin's windows that have a rectangle, by id.
    for (const bool store : {true, false}) {
        EXPECT_EQ(model.load_initial_data(store, std::nullopt, windows, rects),
                  InitialLoad::discovery);
        const std::vector<RectItem> expected = {{1, 0, 0, 100, 50, "PFD"},
                                                {2, 100, 0, 200, 50, "ND"}};
        // The second pass expects the same two items and not four, so discovery also starts from
        // an empty list.
        EXPECT_EQ(model.rects(), expected);
    }
    EXPECT_TRUE(log.contains("[LayoutEditor] No config found in Database for Unknown"));
    EXPECT_TRUE(log.contains("[LayoutEditor] DB_MANAGER not ready."));
}

TEST(LayoutEditorDrag, AMoveStopsAtEveryEdgeKeepingItsSize) {
    // Each pointer target lies 1000 pixels from the press, further than the item can travel. For
    // "right", l would become 1400 and is held at 950, so that r = 1000 and the width of 50
    // survives. Clamping the edges one by one would squash the item instead.
    const struct {
        const char* edge;
        QPointF to;
        Edges expected;
    } cases[] = {
        {"right", {1425, 575}, {950, 400, 1000, 450}},
        {"left", {-575, 575}, {0, 400, 50, 450}},
        {"top", {425, -425}, {400, 950, 450, 1000}},
        {"bottom", {425, 1575}, {400, 0, 450, 50}},
    };
    for (const auto& c : cases) {
        // A new editor for each case, because a drag changes the item and would shift the starting
        // point of the next one.
        EditorOnTexture fresh;
        fresh.press({425, 575});
        EXPECT_TRUE(fresh.model.on_drag(c.to));
        EXPECT_EQ(fresh.item(), c.expected) << c.edge;
    }
}

TEST(LayoutEditorDrag, ACornerDraggedOutIsCutAtEveryEdge) {
    const struct {
        const char* what;
        QPointF corner;
        QPointF to;
        Edges expected;
    } cases[] = {
        {"bottom-right past the right edge", {450, 600}, {1500, 700}, {400, 300, 1000, 450}},
        {"top-left past the left and top edges", {400, 550}, {-50, -50}, {0, 400, 450, 1000}},
        {"bottom-left past the left and bottom edges", {400, 600}, {-20, 1200}, {0, 0, 450, 450}},
        {"top-right past the right and top edges", {450, 550}, {1200, -10}, {400, 400, 1000, 1000}},
    };
    for (const auto& c : cases) {
        EditorOnTexture fresh;
        // Selects the item first, since corners can be grabbed only on the selected one. The
        // offset of 9.5 on both axes used next is about 13.4 pixels away in a straight line, so
        // the reach of 10 applies to each axis separately.
        fresh.press({425, 575});
        // Grabbed within 10 screen pixels of the corner.
        EXPECT_EQ(fresh.model.on_press(c.corner + QPointF(9.5, -9.5)), PressResult::corner_drag)
            << c.what;
        // The edge goes to the pointer itself and not by the distance moved since the grab: in the
        // first case y = 700 gives b = 1000 - 700 = 300 exactly, although the press was 9.5 pixels
        // off the corner. Only the two edges of that corner move.
        EXPECT_TRUE(fresh.model.on_drag(c.to));
        EXPECT_EQ(fresh.item(), c.expected) << c.what;
        fresh.model.on_release();
        // After the release a drag has nothing to act on and reports no change.
        EXPECT_FALSE(fresh.model.on_drag({0, 0})) << c.what;
    }
}

TEST(LayoutEditorDrag, ACornerCrossingTheOppositeEdgeSwapsAndTheFarEdgeStays) {
    // In the first case l is pulled to 500, past r = 450. The edges trade places, giving l 450 and
    // r 500, and the held corner becomes the top right one, so the next step to 520 moves r while
    // 450 stays put. The third case crosses on both axes at once.
    const struct {
        const char* what;
        QPointF corner;
        QPointF across;
        Corner now;
        QPointF further;
        Edges expected;
    } cases[] = {
        {"top-left to the right",
         {400, 550},
         {500, 550},
         Corner::top_right,
         {520, 550},
         {450, 400, 520, 450}},
        {"bottom-right upwards",
         {450, 600},
         {450, 500},
         Corner::top_right,
         {450, 480},
         {400, 450, 450, 520}},
        {"bottom-left up and right",
         {400, 600},
         {470, 530},
         Corner::top_right,
         {480, 520},
         {450, 450, 480, 480}},
    };
    for (const auto& c : cases) {
        EditorOnTexture fresh;
        fresh.press({425, 575});
        fresh.press(c.corner);
        fresh.model.on_drag(c.across);
        // The held corner must be renamed together with the swap. If it kept its old name, the
        // next drag would move the edge that is meant to stay.
        EXPECT_EQ(fresh.model.dragging_handle(), c.now) << c.what;
        fresh.model.on_drag(c.further);
        EXPECT_EQ(fresh.item(), c.expected) << c.what;
    }
}

TEST(LayoutEditorDrag, SlowMovesAddUpInTexturePixels) {
    EditorOnTexture editor;
    LayoutEditorModel& model = editor.model;
    model.set_auto_zoom(2.0);  // drawn from (800, 1100) to (900, 1200)
    editor.press({850, 1150});
    // One screen pixel at zoom 2 is half a texture pixel, which is cut to 0. The reference point
    // must stay at the press in that case, or slow movements would never add up to a whole pixel.
    EXPECT_FALSE(model.on_drag({850, 1151}));
    EXPECT_EQ(editor.item(), (Edges{400, 400, 450, 450}));
    EXPECT_TRUE(model.on_drag({850, 1152}));  // downwards: b and t fall
    EXPECT_EQ(editor.item(), (Edges{400, 399, 450, 449}));
    EXPECT_TRUE(model.on_drag({853, 1152}));  // the half pixel of this step is dropped
    // The step before moved 3 screen pixels, 1.5 texture pixels, of which 1 was applied and the
    // reference set to 853. From there 854 is only half a pixel, so nothing moves; a carried
    // remainder would have made it a second pixel.
    EXPECT_FALSE(model.on_drag({854, 1152}));
    EXPECT_EQ(editor.item(), (Edges{401, 399, 451, 449}));
}

TEST(LayoutEditorDrag, PressesPickTheTopItemAndCornersOnlyOfTheSelectedOne) {
    EditorOnTexture editor;
    LayoutEditorModel& model = editor.model;
    model.add_rect_item(2, 420, 420, 500, 500, "MFD");             // on top of the first one
    // This point is also the bottom-left corner of the second item, yet the result is a selection
    // and not a corner drag, because that item was not selected when the press arrived.
    EXPECT_EQ(model.on_press({420, 580}), PressResult::selected);  // both contain it, edges too
    EXPECT_EQ(model.selected()->id, 2);
    EXPECT_EQ(model.on_motion({500, 500}), PointerShape::size_ne_sw);
    EXPECT_EQ(model.on_motion({509.9, 509.9}), PointerShape::size_ne_sw);
    // Exactly 10 pixels away is already out of reach, while 9.9 on both axes above is still in.
    // The point is outside the item as well, so the plain arrow is left.
    EXPECT_EQ(model.on_motion({510, 500}), PointerShape::arrow);
    EXPECT_EQ(model.on_motion({420, 500}), PointerShape::size_nw_se);
    EXPECT_EQ(model.on_motion({500, 580}), PointerShape::size_nw_se);
    EXPECT_EQ(model.on_motion({420, 580}), PointerShape::size_ne_sw);
    EXPECT_EQ(model.on_motion({405, 575}), PointerShape::fleur);  // the unselected item
    EXPECT_EQ(model.on_motion({300, 300}), PointerShape::arrow);
    EXPECT_EQ(model.on_press({300, 300}), PressResult::deselected);
    EXPECT_EQ(model.selected(), nullptr);
    EXPECT_EQ(model.on_motion({420, 580}), PointerShape::fleur);  // no handles without selection
}

TEST(LayoutEditorZoom, ButtonsAndWheelStayWithinTheLimits) {
    LayoutEditorModel model("A320");
    model.on_zoom(120);
    // A positive wheel delta zooms in; any delta that is not positive, as the 0 below shows, zooms
    // out.
    EXPECT_DOUBLE_EQ(model.frame().zoom, 0.3);
    model.on_zoom(0);
    EXPECT_DOUBLE_EQ(model.frame().zoom, 0.25);
    for (int step = 0; step < 20; ++step) {
        model.zoom_in();
    }
    // Compared exactly, unlike the steps above, because the limit itself is assigned once a step
    // would pass it.
    EXPECT_EQ(model.frame().zoom, MAX_ZOOM);
    LayoutEditorModel fresh("A320");
    for (int step = 0; step < 20; ++step) {
        fresh.on_zoom(-120);
    }
    EXPECT_EQ(fresh.frame().zoom, MIN_ZOOM);
}

TEST(LayoutEditorZoom, AutoZoomFitsTheTextureOnceTheAreaIsLaidOut) {
    // The expected zooms match nine tenths of the smaller ratio, rounded to three decimals: 800 /
    // 4096 * 0.9 = 0.176, and for the wide texture 1000 / 2048 * 0.9 = 0.439. With the huge canvas
    // this would round to 0, so a smallest value steps in. An area not yet laid out is retried,
    // until the tenth retry gives up.
    const struct {
        int container_w, container_h, canvas_w, canvas_h, retry;
        AutoZoom::Kind kind;
        double zoom;
    } cases[] = {
        {1000, 800, 4096, 4096, 0, AutoZoom::Kind::zoom, 0.176},
        {1000, 800, 2048, 1024, 0, AutoZoom::Kind::zoom, 0.439},  // not held to 0.1 to 5.0 either
        {1000, 800, 50, 50, 0, AutoZoom::Kind::zoom, 14.4},
        {100, 100, 1000000000, 1000000000, 0, AutoZoom::Kind::zoom, SMALLEST_AUTO_ZOOM},
        {1, 800, 4096, 4096, 9, AutoZoom::Kind::retry, 0},
        {800, 0, 4096, 4096, 10, AutoZoom::Kind::give_up, 0},
        {50, 800, 4096, 4096, 0, AutoZoom::Kind::unchanged, 0},
        {1000, 800, 0, 4096, 0, AutoZoom::Kind::unchanged, 0},
    };
    test::CapturedLog log;
    for (const auto& c : cases) {
        const AutoZoom result =
            auto_zoom_for(c.container_w, c.container_h, c.canvas_w, c.canvas_h, c.retry);
        EXPECT_EQ(result.kind, c.kind) << c.container_w << "x" << c.container_h;
        EXPECT_DOUBLE_EQ(result.zoom, c.zoom) << c.container_w << "x" << c.container_h;
    }
    EXPECT_TRUE(log.contains(
        "[LayoutEditor] Auto-zoom calculated: 0.176 (Container: 1000x800, Image: 4096x4096)"));
    EXPECT_TRUE(
        log.contains("[LayoutEditor] Container not ready (1x800), retrying auto-zoom in 100ms..."));
    // Giving up must not announce another retry, which would be the line naming this container
    // size.
    EXPECT_FALSE(log.contains("(800x0)"));
}

TEST(LayoutEditorEdit, NewItemsTakeTheHighestIdPlusOneAtTheVisibleCentre) {
    LayoutEditorModel model("A320");
    model.set_auto_zoom(0.5);
    // The centre (500, 300) at zoom 0.5 is texture point (1000, 4096 - 600 = 3496), and the new
    // item reaches 100 pixels to each side of it. In an empty model the first id is 0.
    EXPECT_EQ(model.add_rect({500, 300}), (RectItem{0, 900, 3396, 1100, 3596, "NEW_0"}));
    for (const long long id : {1, 5}) {
        model.add_rect_item(id, 10, 10, 20, 20, "X");
    }
    model.set_canvas_size(0, 0);  // an unknown height counts as 4096
    // Fractions are cut after the flip here, unlike in to_texture: 4096 - 601.8 = 3494.2 becomes
    // 3494, so b is 3394. The id is 6 because the highest in the list is 5, not because of the
    // number of items.
    EXPECT_EQ(model.add_rect({500.9, 300.9}), (RectItem{6, 901, 3394, 1101, 3594, "NEW_6"}));
    EXPECT_EQ(model.selected(), &model.rects().back());

    model.set_selected_name("PFD COPILOT");
    EXPECT_EQ(model.rects().back().name, "PFD COPILOT");
    model.delete_selected();
    EXPECT_EQ(model.selected(), nullptr);
    EXPECT_EQ(model.rects().size(), 3U);
    model.delete_selected();  // nothing selected: nothing removed
    model.set_selected_name("MFD");
    EXPECT_EQ(model.rects().size(), 3U);
    // Id 6 is given out again, since the item that held it is deleted and 5 is the highest left.
    EXPECT_EQ(model.add_rect({0, 0}).id, 6);
}

TEST(LayoutEditorEdit, CleaningRemovesEmptyAndTinyOriginItemsOnly) {
    test::CapturedLog log;
    LayoutEditorModel model("A320");
    // add_rect_item takes flat and crossed rectangles as they are, which is how these items get
    // into the list without the filter used on loading.
    model.add_rect_item(0, 100, 100, 100, 300, "FLAT");
    model.add_rect_item(1, 0, 0, 10, 10, "DOT");
    model.add_rect_item(2, 0, 0, 11, 10, "KEEP");
    model.add_rect_item(3, 50, 60, 40, 90, "CROSSED");
    // DOT and KEEP both contain this point, and KEEP wins because it was added later. Converting
    // through the frame keeps the press independent of the current zoom.
    model.on_press(model.frame().to_canvas({5, 5}));
    ASSERT_EQ(model.selected()->name, "KEEP");

    const CleanupReport report = model.cleanup_invalid_zones();
    EXPECT_EQ(report.removed, 3);
    EXPECT_EQ(report.title, "Cleanup Complete");
    EXPECT_EQ(report.text,
              "Removed 3 invalid zone(s).\n\nDon't forget to click 'Apply to X-Plane' to save the "
              "changes.");
    ASSERT_EQ(model.rects().size(), 1U);
    EXPECT_EQ(model.rects()[0].name, "KEEP");
    // The selection is dropped although KEEP itself survives. A cleanup that removes nothing
    // leaves the selection alone, as the end of this case shows.
    EXPECT_EQ(model.selected(), nullptr);
    EXPECT_TRUE(log.contains(
        "[LayoutEditor] Removing invalid zone 'FLAT' (ID 0): zero/negative size (w=0, h=200)"));
    EXPECT_TRUE(log.contains(
        "[LayoutEditor] Removing invalid zone 'DOT' (ID 1): at origin (0,0) with tiny size"));
    EXPECT_TRUE(log.contains("'CROSSED' (ID 3): zero/negative size (w=-10, h=30)"));

    model.on_press(model.frame().to_canvas({5, 5}));
    const CleanupReport none = model.cleanup_invalid_zones();
    EXPECT_EQ(none.removed, 0);
    EXPECT_EQ(none.title, "No Invalid Zones");
    EXPECT_EQ(none.text, "All zones are valid. No cleanup needed.");
    EXPECT_NE(model.selected(), nullptr);
}

TEST(LayoutEditorApply, TheDocumentReplacesTheStoredOneWithTheClampedRectangles) {
    test::CapturedLog log;
    LayoutEditorModel model("B738");
    model.process_loaded_data(Json::parse(R"({"aircraft": "B738", "manufacturer": "Garmin",
        "width": 1000, "height": 500, "texture_id": 3, "windows": [
        {"id": 1, "name": "PFD", "x": 10.9, "y": 20.5, "w": 100.5, "h": 50},
        {"id": 2, "name": "WIDE", "x": 900, "y": 400, "w": 300, "h": 300},
        {"id": 3, "name": "OUT", "x": 1200, "y": 100, "w": 20, "h": 20},
        {"id": 4, "name": "SLIVER", "x": 10, "y": 10, "w": 0.5, "h": 20}]})"));
    // Has to win over the texture_id of 3 in the loaded document.
    model.set_selected_texture_id(42);

    const Json document = model.apply_document("B738", "G1000", {4096, 4096});
    // Comparing the text fixes the key order as well as the values, and shows that the
    // manufacturer is not carried over. The canvas size of the loaded layout beats the plugin's
    // 4096. PFD's width is cut from 100.5 itself; subtracting the cut edges, 111 - 10, would give
    // 101.
    EXPECT_EQ(document.dump(),
              R"({"version":"2.0","aircraft":"B738","texture_name":"2Dcockpit","type":"G1000",)"
              R"("texture_id":42,"width":1000,"height":500,"windows":[)"
              R"({"id":1,"name":"PFD","x":10,"y":20,"w":100,"h":50},)"
              R"({"id":2,"name":"WIDE","x":900,"y":400,"w":100,"h":100}]})");
    // The canvas shows what was stored.
    EXPECT_EQ(edges(model.rects()[1]), (Edges{900, 400, 1000, 500}));
    // OUT is left out of the document but stays in the model, flattened against the right edge
    // with l and r both 1000.
    EXPECT_EQ(edges(model.rects()[2]), (Edges{1000, 100, 1000, 120}));
    EXPECT_TRUE(
        log.contains("[LayoutEditor] Skipping zone 'OUT' (ID 3): invalid dimensions (w=0, h=20)"));
    EXPECT_TRUE(log.contains(
        "[LayoutEditor] Skipping zone 'SLIVER' (ID 4): invalid dimensions (w=0, h=20)"));
}

TEST(LayoutEditorApply, WithoutACanvasSizeThePluginsTextureSizeFramesTheRectangles) {
    LayoutEditorModel model("B738");
    model.set_canvas_size(0, 0);
    model.add_rect_item(1, 100, 100, 900, 300, "PFD");
    // The right edge at 900 is cut to the plugin's width of 800, which leaves 700 of the original
    // 800 pixels.
    const Json document = model.apply_document("B738", layouts::DEFAULT_PANEL_TYPE, {800, 600});
    EXPECT_EQ(document["width"], 800);
    EXPECT_EQ(document["height"], 600);
    EXPECT_EQ(document["texture_id"], 0);
    EXPECT_EQ(document["windows"].dump(),
              R"([{"id":1,"name":"PFD","x":100,"y":100,"w":700,"h":200}])");

    // Neither knows the size: the rectangles are kept as drawn rather than cut to nothing.
    model.add_rect_item(2, 5000, 100, 5100, 200, "ND");
    // PFD still has the width of 700 because the first call already changed the model's rectangle;
    // only ND shows that no clamping takes place now.
    const Json unknown = model.apply_document("B738", layouts::DEFAULT_PANEL_TYPE, {0, 0});
    EXPECT_EQ(unknown["width"], 0);
    EXPECT_EQ(unknown["windows"].dump(),
              R"([{"id":1,"name":"PFD","x":100,"y":100,"w":700,"h":200},)"
              R"({"id":2,"name":"ND","x":5000,"y":100,"w":100,"h":100}])");
}

TEST(LayoutEditorApply, TheAircraftIdFallsBackOnThePluginsIcaoCode) {
    const Json c172 = {{"icao", "C172"}, {"name", "Cessna"}};
    // A usable receiver name wins over the plugin. An empty or non-text icao is ignored, which
    // leaves "Unknown" as it is and an empty name without an id. A name that is only the prefix
    // yields no id either and does not fall back on C172.
    const struct {
        const char* receiver;
        Json plugin_info;
        std::optional<std::string> id;
    } cases[] = {
        {"B738", c172, "B738"},
        {"Unknown", c172, "C172"},
        {"", c172, "C172"},
        {"Unknown", Json{{"icao", ""}}, "Unknown"},
        {"Unknown", Json(), "Unknown"},
        {"", Json{{"icao", 172}}, std::nullopt},
        {"", Json(), std::nullopt},
        {"windowcockpit-A320", c172, "A320"},
        {"windowcockpit-", c172, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layouts::apply_aircraft_id(c.receiver, c.plugin_info), c.id) << c.receiver;
    }
}

TEST(LayoutEditorApply, TheManualModeConfigurationHasNoTextureAndNoWindows) {
    // The zero size means that the editor opens such a document on its default canvas, as the
    // loading cases with "no2Dpanel" show.
    EXPECT_EQ(layouts::no_2d_panel_document("Laminar_Research_C172", "G1000").dump(),
              R"({"version":"2.0","aircraft":"Laminar_Research_C172","texture_name":"no2Dpanel",)"
              R"("type":"G1000","width":0,"height":0,"windows":[]})");
    EXPECT_EQ(layouts::no_2d_panel_document("A320", "")["type"], "Other");
    EXPECT_TRUE(layouts::can_create_no_2d_panel_config("A320"));
    EXPECT_FALSE(layouts::can_create_no_2d_panel_config("Unknown"));
    EXPECT_FALSE(layouts::can_create_no_2d_panel_config(""));
}

}  // namespace
}  // namespace panelora::ui
