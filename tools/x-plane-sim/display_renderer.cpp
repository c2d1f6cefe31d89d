#include "display_renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace panelora::sim {

namespace {

constexpr double DEGREES = std::numbers::pi / 180.0;

// Colours in OpenCV's blue-green-red order.
const cv::Scalar BACKGROUND(28, 28, 28);
// Read the numbers backwards for the usual order: (200, 135, 55) is red 55, green 135, blue 200.
// Entered the usual way round, the sky would come out brown.
const cv::Scalar SKY(200, 135, 55);
const cv::Scalar GROUND(35, 80, 135);
const cv::Scalar TAPE(75, 75, 75);
const cv::Scalar WHITE(245, 245, 245);
const cv::Scalar BLACK(0, 0, 0);
const cv::Scalar YELLOW(0, 215, 255);
const cv::Scalar GREEN(60, 220, 60);
const cv::Scalar CYAN(235, 215, 40);
const cv::Scalar MAGENTA(235, 60, 235);

// Readouts: whole numbers, with a sign for vertical speed, three digits for headings.
std::string whole(double value) {
    // Room for the longest 64-bit number: 19 digits, a sign and the closing zero. lround rounds
    // halves away from zero, so 2.5 reads 3.
    char text[24];
    std::snprintf(text, sizeof text, "%ld", std::lround(value));
    return text;
}

// The plus flag prints a sign for climbs as well as descents; level flight reads +0.
std::string signed_whole(double value) {
    char text[24];
    std::snprintf(text, sizeof text, "%+ld", std::lround(value));
    return text;
}

std::string labelled(const char* label, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%s %ld", label, std::lround(value));
    return text;
}

std::string selected_heading_label(double heading) {
    char text[16];
    // Rounded before the modulo, so 359.7 becomes 360 and reads HDG 000.
    std::snprintf(text, sizeof text, "HDG %03ld", std::lround(heading) % 360);
    return text;
}

// Pads with zeros, so 7 reads 007; the modulo keeps larger values to their last three digits.
std::string three_digits(long value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03ld", value % 1000);
    return text;
}

// Text whose centre is at `centre`.
void centred_text(cv::Mat& image, const std::string& text, cv::Point centre, double scale,
                  const cv::Scalar& colour, int thickness) {
    // getTextSize insists on reporting the baseline, which is not used. putText wants the lower
    // left corner, so half the width is taken off and half the height added: a text of 40 by 10
    // centred on (100, 50) starts at (80, 55).
    int baseline = 0;
    const cv::Size size =
        cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    cv::putText(image, text, {centre.x - size.width / 2, centre.y + size.height / 2},
                cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

// A point `offset` from `centre`, turned by `angle` degrees counter-clockwise on screen.
cv::Point2d turned(cv::Point2d centre, cv::Point2d offset, double angle) {
    const double c = std::cos(angle * DEGREES);
    const double s = std::sin(angle * DEGREES);
    // y grows downwards on the screen, hence the signs. An offset of (0, -10), straight up, turned
    // by 90 degrees becomes (-10, 0), to the left of the centre.
    return {centre.x + offset.x * c + offset.y * s, centre.y - offset.x * s + offset.y * c};
}

cv::Point pixel(cv::Point2d point) {
    return {static_cast<int>(std::lround(point.x)), static_cast<int>(std::lround(point.y))};
}

// Shapes are drawn with sub-pixel precision, so that an instrument that moves a fraction of a
// pixel from one frame to the next still changes the picture.
constexpr int SHIFT = 8;

// Coordinates in 1/256 of a pixel: 10.5 becomes 2688. They make sense only in OpenCV calls that
// are also given SHIFT; in others the shape would land 256 times too far out.
cv::Point fixed(cv::Point2d point) {
    return {static_cast<int>(std::lround(point.x * (1 << SHIFT))),
            static_cast<int>(std::lround(point.y * (1 << SHIFT)))};
}

void fine_line(cv::Mat& image, cv::Point2d from, cv::Point2d to, const cv::Scalar& colour,
               int thickness) {
    // Only the end points are in fixed point; the thickness stays in whole pixels.
    cv::line(image, fixed(from), fixed(to), colour, thickness, cv::LINE_AA, SHIFT);
}

template <std::size_t N>
void fine_polygon(cv::Mat& image, const std::array<cv::Point2d, N>& corners,
                  const cv::Scalar& colour) {
    std::array<cv::Point, N> points;
    std::transform(corners.begin(), corners.end(), points.begin(), fixed);
    // Fills convex shapes only, so callers list the corners in order around the edge.
    cv::fillConvexPoly(image, points.data(), static_cast<int>(N), colour, cv::LINE_AA, SHIFT);
}

void draw_paused(cv::Mat& image, double scale, int thickness) {
    centred_text(image, "PAUSED", {image.cols / 2, image.rows / 2}, 1.1 * scale, YELLOW,
                 thickness + 1);
}

}  // namespace

// Accepts the exact lower-case names; anything else, "PNG" included, gives nullopt and leaves the
// answer to the caller.
std::optional<ImageFormat> parse_image_format(std::string_view name) {
    if (name == "png") {
        return ImageFormat::png;
    }
    if (name == "webp") {
        return ImageFormat::webp;
    }
    return std::nullopt;
}

DisplayRenderer::DisplayRenderer(int width, int height) : _width(width), _height(height) {}

cv::Mat DisplayRenderer::render(Display display, const Instruments& shown) const {
    switch (display) {
        case Display::pfd:
            return _pfd(shown);
        case Display::nd:
            return _nd(shown);
        case Display::panel:
            break;
    }
    cv::Mat panel;
    // Joining needs equal heights and pixel types, which holds because both pictures are made with
    // _height rows and the same type. The result is twice _width wide.
    cv::hconcat(_pfd(shown), _nd(shown), panel);
    return panel;
}

cv::Mat DisplayRenderer::_pfd(const Instruments& shown) const {
    cv::Mat image(_height, _width, CV_8UC3, BACKGROUND);
    const double scale = std::min(_width, _height) / 400.0;
    // At least one pixel: at 100 pixels the scale is 0.25, which would round to zero.
    const int thickness = std::max(1, static_cast<int>(std::lround(scale)));
    const double text = 0.5 * scale;

    // Attitude: sky and ground around a horizon that pitches and rolls.
    const cv::Rect attitude(static_cast<int>(0.22 * _width), static_cast<int>(0.14 * _height),
                            static_cast<int>(0.56 * _width), static_cast<int>(0.64 * _height));
    {
        // A view into the image, not a copy: drawing here changes the picture, uses coordinates
        // from the view's own corner and is cut off at its edges. The oversized shapes below rely
        // on that clipping.
        cv::Mat view = image(attitude);
        view.setTo(SKY);
        const cv::Point2d centre(view.cols / 2.0, view.rows / 2.0);
        // The view's height covers 40 degrees of pitch. With 240 rows a degree is 6 pixels, so 10
        // degrees nose up moves the horizon 60 pixels down.
        const double per_degree = view.rows / 40.0;
        const double horizon = shown.pitch * per_degree;
        // Long enough for the ground's edges to stay outside the view at any roll angle.
        const double far = 4.0 * std::max(view.cols, view.rows);
        // Takes a point as it would be in level flight, measured from the centre, and turns it by
        // the roll. What is drawn through it moves with the horizon; what is not stays fixed to
        // the aircraft.
        const auto at = [&](double x, double y) { return turned(centre, {x, y}, shown.roll); };
        fine_polygon(view,
                     std::array{at(-far, horizon), at(far, horizon), at(far, far), at(-far, far)},
                     GROUND);
        fine_line(view, at(-far, horizon), at(far, horizon), WHITE, thickness);
        for (int step = -30; step <= 30; step += 5) {
            if (step == 0) {
                continue;
            }
            // Steps above the horizon get a smaller y. The numbers carry no sign, so 10 above and
            // 10 below read alike, told apart by the sky or ground behind them.
            const double y = horizon - step * per_degree;
            const double half = (step % 10 == 0 ? 0.16 : 0.08) * view.cols;
            fine_line(view, at(-half, y), at(half, y), WHITE, thickness);
            if (step % 10 == 0) {
                centred_text(view, std::to_string(std::abs(step)), pixel(at(half + 14 * scale, y)),
                             0.8 * text, WHITE, thickness);
            }
        }
        // The sky pointer turns with the horizon over fixed bank marks.
        const double radius = 0.42 * view.rows;
        for (const int bank : {-45, -30, -20, -10, 0, 10, 20, 30, 45}) {
            // These marks are turned by their own angle and not by the roll, which keeps them
            // still. At a roll of 20 the pointer below, drawn through at, stands under the mark
            // drawn for 20.
            fine_line(view, turned(centre, {0, -radius}, bank),
                      turned(centre, {0, -radius - 8 * scale}, bank), WHITE, thickness);
        }
        fine_polygon(view,
                     std::array{at(0, -radius + 1), at(-6 * scale, -radius + 11 * scale),
                                at(6 * scale, -radius + 11 * scale)},
                     YELLOW);
        // The aircraft symbol stays put.
        const int wing = static_cast<int>(0.22 * view.cols);
        const int gap = static_cast<int>(0.06 * view.cols);
        const cv::Point c = pixel(centre);
        cv::line(view, {c.x - wing, c.y}, {c.x - gap, c.y}, YELLOW, 3 * thickness, cv::LINE_AA);
        cv::line(view, {c.x + gap, c.y}, {c.x + wing, c.y}, YELLOW, 3 * thickness, cv::LINE_AA);
        cv::circle(view, c, 3 * thickness, YELLOW, cv::FILLED, cv::LINE_AA);
    }

    // Speed tape, 80 knots tall.
    const int tape_top = attitude.y;
    const int tape_bottom = attitude.y + attitude.height;
    const int middle = (tape_top + tape_bottom) / 2;
    {
        const cv::Rect tape(static_cast<int>(0.03 * _width), tape_top,
                            static_cast<int>(0.16 * _width), attitude.height);
        cv::Mat view = image(tape);
        view.setTo(TAPE);
        const double per_knot = tape.height / 80.0;
        // Rounds down to a ten just off the lower end of the tape: at 123 knots the marks run from
        // 80 to 160. floor rounds down for negative values too, and the loop then skips marks
        // below zero.
        const int lowest = static_cast<int>(std::floor((shown.ias_kt - 40) / 10.0)) * 10;
        for (int speed = lowest; speed <= shown.ias_kt + 40; speed += 10) {
            if (speed < 0) {
                continue;
            }
            // The present speed sits in the middle and higher speeds above it, so the tape slides
            // down as the speed grows.
            const double y = view.rows / 2.0 - (speed - shown.ias_kt) * per_knot;
            fine_line(view, {view.cols - 10 * scale, y}, {static_cast<double>(view.cols), y}, WHITE,
                      thickness);
            if (speed % 20 == 0) {
                centred_text(view, std::to_string(speed), pixel({view.cols / 2 - 4 * scale, y}),
                             text, WHITE, thickness);
            }
        }
        const int target = static_cast<int>(
            std::lround(view.rows / 2.0 - (shown.selected_speed_kt - shown.ias_kt) * per_knot));
        // The marker is left out when the selected speed is off the tape, about 40 knots away or
        // more. On a tape 240 tall a knot is 3 pixels, so 30 knots faster puts it at row 30, 90
        // above the middle.
        if (target >= 0 && target < view.rows) {
            cv::line(view, {view.cols - static_cast<int>(14 * scale), target}, {view.cols, target},
                     MAGENTA, 3 * thickness, cv::LINE_AA);
        }
        const cv::Rect box(tape.x, middle - static_cast<int>(14 * scale), tape.width,
                           static_cast<int>(28 * scale));
        // Drawn on the whole image and after the tape, so the box covers the numbers sliding
        // behind it.
        cv::rectangle(image, box, BLACK, cv::FILLED);
        cv::rectangle(image, box, YELLOW, thickness);
        centred_text(image, whole(shown.ias_kt), {box.x + box.width / 2, middle}, 1.1 * text, WHITE,
                     thickness);
        centred_text(image, whole(shown.selected_speed_kt),
                     {box.x + box.width / 2, tape_top - static_cast<int>(10 * scale)}, text,
                     MAGENTA, thickness);
    }

    // Altitude tape, 1000 feet tall, with the vertical speed beneath.
    {
        const cv::Rect tape(static_cast<int>(0.81 * _width), tape_top,
                            static_cast<int>(0.17 * _width), attitude.height);
        cv::Mat view = image(tape);
        view.setTo(TAPE);
        const double per_foot = tape.height / 1000.0;
        // At 4320 feet the marks run from 3800 to 4800. Unlike speeds, altitudes below zero are
        // drawn, and floor keeps their marks on whole hundreds too.
        const int lowest = static_cast<int>(std::floor((shown.altitude_ft - 500) / 100.0)) * 100;
        for (int altitude = lowest; altitude <= shown.altitude_ft + 500; altitude += 100) {
            const double y = view.rows / 2.0 - (altitude - shown.altitude_ft) * per_foot;
            fine_line(view, {0, y}, {10 * scale, y}, WHITE, thickness);
            if (altitude % 200 == 0) {
                centred_text(view, std::to_string(altitude), pixel({view.cols / 2 + 5 * scale, y}),
                             0.8 * text, WHITE, thickness);
            }
        }
        const cv::Rect box(tape.x, middle - static_cast<int>(14 * scale), tape.width,
                           static_cast<int>(28 * scale));
        cv::rectangle(image, box, BLACK, cv::FILLED);
        cv::rectangle(image, box, YELLOW, thickness);
        centred_text(image, whole(shown.altitude_ft), {box.x + box.width / 2, middle}, text, WHITE,
                     thickness);
        centred_text(image, whole(shown.selected_altitude_ft),
                     {box.x + box.width / 2, tape_top - static_cast<int>(10 * scale)}, text, CYAN,
                     thickness);
        centred_text(image, signed_whole(shown.vvi_fpm),
                     {box.x + box.width / 2, tape_bottom + static_cast<int>(12 * scale)},
                     0.8 * text, WHITE, thickness);
    }

    // Heading scale, 60 degrees wide.
    {
        const cv::Rect scale_box(attitude.x, static_cast<int>(0.84 * _height), attitude.width,
                                 static_cast<int>(0.14 * _height));
        cv::Mat view = image(scale_box);
        view.setTo(TAPE);
        const double per_degree = view.cols / 60.0;
        // The marks may start below zero or pass 360: at heading 3 they run from -30 to 30. The
        // position uses the raw number, and only the label is brought back into range.
        const int lowest = static_cast<int>(std::floor((shown.heading - 30) / 5.0)) * 5;
        for (int heading = lowest; heading <= shown.heading + 30; heading += 5) {
            const double x = view.cols / 2.0 + (heading - shown.heading) * per_degree;
            fine_line(view, {x, 0}, {x, (heading % 10 == 0 ? 10 : 5) * scale}, WHITE, thickness);
            if (heading % 10 == 0) {
                // Tens of degrees, as on a compass. The remainder of a negative number is negative
                // in C++, hence the added 360: -10 becomes 350 and reads 35, while 370 becomes 10
                // and reads 1.
                const int label = ((heading % 360) + 360) % 360 / 10;
                centred_text(view, std::to_string(label), pixel({x, view.rows / 2 + 4 * scale}),
                             0.8 * text, WHITE, thickness);
            }
        }
        // The shortest way round, between -180 and 180: from heading 350 to a selected 10 the
        // plain difference is -340, but this gives 20 to the right. Without it the marker would
        // vanish near north.
        const double bug = std::remainder(shown.selected_heading - shown.heading, 360.0);
        if (std::fabs(bug) <= 30) {
            const int x = static_cast<int>(std::lround(view.cols / 2.0 + bug * per_degree));
            cv::line(view, {x, 0}, {x, static_cast<int>(14 * scale)}, CYAN, 3 * thickness,
                     cv::LINE_AA);
        }
        // Drawn after the marker, so the centre line stays visible when the selected heading has
        // been reached.
        cv::line(view, {view.cols / 2, 0}, {view.cols / 2, view.rows}, YELLOW, thickness,
                 cv::LINE_AA);
    }

    // Mode annunciations: what the autopilot does.
    const int fma = static_cast<int>(0.06 * _height);
    centred_text(image, shown.speed_mode, {static_cast<int>(0.2 * _width), fma}, text, GREEN,
                 thickness);
    centred_text(image, shown.lateral_mode, {static_cast<int>(0.5 * _width), fma}, text, GREEN,
                 thickness);
    centred_text(image, shown.vertical_mode, {static_cast<int>(0.8 * _width), fma}, text, GREEN,
                 thickness);
    if (shown.autopilot) {
        centred_text(image, "AP", {static_cast<int>(0.93 * _width), fma}, text, WHITE, thickness);
    }
    cv::line(image, {0, 2 * fma}, {_width, 2 * fma}, TAPE, thickness);
    // Comes last so that the word lies over the instruments.
    if (shown.paused) {
        draw_paused(image, scale, thickness);
    }
    return image;
}

cv::Mat DisplayRenderer::_nd(const Instruments& shown) const {
    cv::Mat image(_height, _width, CV_8UC3, BLACK);
    const double scale = std::min(_width, _height) / 400.0;
    const int thickness = std::max(1, static_cast<int>(std::lround(scale)));
    const double text = 0.5 * scale;
    // The centre sits below the middle to leave room for the readouts on top. At 400 by 400 it is
    // at row 240 with a radius of 160, so the rose begins at row 80 and the readout is centred on
    // row 32.
    const cv::Point2d centre(_width / 2.0, 0.6 * _height);
    const double radius = 0.4 * std::min(_width, _height);

    cv::circle(image, pixel(centre), static_cast<int>(radius), WHITE, thickness, cv::LINE_AA);
    cv::circle(image, pixel(centre), static_cast<int>(radius / 2), TAPE, thickness, cv::LINE_AA);
    // The rose turns so that the aircraft's heading is up.
    for (int bearing = 0; bearing < 360; bearing += 5) {
        // turned goes counter-clockwise, so bearings greater than the heading fall to the right.
        // Flying east, bearing 90 gets angle 0 and is on top, and bearing 180 gets -90 and is on
        // the right.
        const double angle = shown.heading - bearing;
        const double length = (bearing % 10 == 0 ? 12 : 6) * scale;
        fine_line(image, turned(centre, {0, -radius}, angle),
                  turned(centre, {0, -radius + length}, angle), WHITE, thickness);
        if (bearing % 30 == 0) {
            // One label for each 30 degrees, picked by bearing / 30: bearing 240 takes entry 8,
            // "24". The step of the test above and the length of this table belong together.
            static constexpr std::array<const char*, 12> LABELS = {
                "N", "3", "6", "E", "12", "15", "S", "21", "24", "W", "30", "33"};
            centred_text(image, LABELS[static_cast<std::size_t>(bearing / 30)],
                         pixel(turned(centre, {0, -radius + 26 * scale}, angle)), text, WHITE,
                         thickness);
        }
    }
    // The selected heading on the rose, the track line and the aircraft.
    const double bug = shown.heading - shown.selected_heading;
    // The tip touches the rose and the base lies outside it. The angle needs no wrapping as on the
    // heading scale, since a full turn more or less ends at the same point.
    fine_polygon(image,
                 std::array{turned(centre, {0, -radius}, bug),
                            turned(centre, {-7 * scale, -radius - 10 * scale}, bug),
                            turned(centre, {7 * scale, -radius - 10 * scale}, bug)},
                 CYAN);
    // Straight up whatever the heading, because the rose turns beneath it.
    cv::line(image, pixel(centre), pixel({centre.x, centre.y - radius}), GREEN, thickness,
             cv::LINE_AA);
    const std::vector<cv::Point> aircraft = {pixel({centre.x, centre.y - 14 * scale}),
                                             pixel({centre.x - 10 * scale, centre.y + 10 * scale}),
                                             pixel({centre.x + 10 * scale, centre.y + 10 * scale})};
    cv::polylines(image, aircraft, true, YELLOW, 2 * thickness, cv::LINE_AA);

    // Heading readout and the lubber line.
    const int top = static_cast<int>(0.08 * _height);
    const cv::Rect box(_width / 2 - static_cast<int>(28 * scale),
                       top - static_cast<int>(13 * scale), static_cast<int>(56 * scale),
                       static_cast<int>(26 * scale));
    cv::rectangle(image, box, WHITE, thickness);
    // Runs from 001 to 360, so north reads 360 and not 000: 0 gives 359 + 1, and 359.7 rounds to
    // 360 and gives the same, while 1 gives 0 + 1.
    centred_text(image, three_digits((std::lround(shown.heading) + 359) % 360 + 1),
                 {_width / 2, top}, 1.1 * text, WHITE, thickness);
    cv::line(image, pixel({centre.x, centre.y - radius - 16 * scale}),
             pixel({centre.x, centre.y - radius + 2}), YELLOW, 2 * thickness, cv::LINE_AA);

    cv::putText(image, labelled("GS", shown.ground_speed_kt), {static_cast<int>(8 * scale), top},
                cv::FONT_HERSHEY_SIMPLEX, text, WHITE, thickness, cv::LINE_AA);
    cv::putText(image, shown.lateral_mode, {_width - static_cast<int>(60 * scale), top},
                cv::FONT_HERSHEY_SIMPLEX, text, GREEN, thickness, cv::LINE_AA);
    cv::putText(image, selected_heading_label(shown.selected_heading),
                {static_cast<int>(8 * scale), _height - static_cast<int>(12 * scale)},
                cv::FONT_HERSHEY_SIMPLEX, text, CYAN, thickness, cv::LINE_AA);
    if (shown.paused) {
        draw_paused(image, scale, thickness);
    }
    return image;
}

// Returns the encoded file as bytes, or an empty string when encoding fails, which callers have to
// check for. The quality counts for WebP only.
std::string encode_image(const cv::Mat& image, ImageFormat format, int quality) {
    std::vector<uchar> bytes;
    std::vector<int> parameters;
    const char* extension = ".png";
    if (format == ImageFormat::webp) {
        extension = ".webp";
        // OpenCV takes a WebP quality above 100 as a wish for lossless coding, so the clamp keeps
        // the result lossy; 0 and below become 1.
        parameters = {cv::IMWRITE_WEBP_QUALITY, std::clamp(quality, 1, 100)};
    } else {
        parameters = {cv::IMWRITE_PNG_COMPRESSION, 1};  // fast: frames are made many times a second
    }
    try {
        // Failure can show in two ways, a false result or an exception, for instance when the
        // library lacks the format. Both end as an empty string.
        if (!cv::imencode(extension, image, bytes, parameters)) {
            return {};
        }
    } catch (const cv::Exception&) {
        return {};
    }
    // The string is only a container here: image data holds zero bytes, so its length must come
    // from size() and not from a search for a terminator.
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace panelora::sim
