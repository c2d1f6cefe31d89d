/*
 * Lays out thumbnail buttons in a scrolling grid addressed by place number. add() turns a place
 * into a row and a column and puts a button there, while `_buttons` remembers which place holds
 * which button, so replacing, clearing and counting need no search of the layout. Click handling
 * is left to the caller, who connects to the button that add() returns.
 */
#include "ui/textures/gallery_grid.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/widgets.hpp"
#include "ui/textures/texture_rules.hpp"

namespace panelora::ui {

namespace {

constexpr int BUTTON_MARGIN = 16;
constexpr int TEXT_HEIGHT = 44;  // two lines under the image

}  // namespace

GalleryGrid::GalleryGrid(const QString& title, int box, QWidget* parent)
    : QFrame(parent), _box(box) {
    setObjectName("Gallery");
    set_role(*this, "Panel");
    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(8, 8, 8, 8);
    _title = make_child<QLabel>(title, this);
    set_role(*_title, "PanelTitle");
    _title->setTextFormat(Qt::PlainText);
    layout->addWidget(_title);

    auto* scroll = make_child<QScrollArea>(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = make_child<QWidget>(scroll);
    _grid = make_child<QGridLayout>(inner);
    _grid->setSpacing(10);
    _grid->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Minimum widths keep a column's space even when it holds no button.
    for (int column = 0; column < GALLERY_COLUMNS; ++column) {
        _grid->setColumnMinimumWidth(column, _box + BUTTON_MARGIN);
    }
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);
}

QToolButton* GalleryGrid::add(int place, const QImage& thumbnail, const QString& text) {
    // A place holds one button. The old one is hidden at once but deleted later, since its own
    // click handler may still be running.
    if (QToolButton* previous = button_at(place)) {
        _grid->removeWidget(previous);
        previous->hide();
        previous->deleteLater();
    }
    auto* button = make_child<QToolButton>(_grid->parentWidget());
    button->setObjectName(QString("Thumbnail%1").arg(place));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Every thumbnail sits centred in a square of the box's size, so that the texts under images
    // of other shapes stand at one height.
    QPixmap square(_box, _box);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        // With a box of 200, an image of 200x100 is drawn at (0, 50). The thumbnail has to fit the
        // box: a larger one gets negative offsets and is cropped.
        painter.drawImage((_box - thumbnail.width()) / 2, (_box - thumbnail.height()) / 2,
                          thumbnail);
    }
    button->setIcon(square);
    button->setIconSize(square.size());
    button->setText(text);
    button->setMinimumSize(_box + BUTTON_MARGIN, _box + TEXT_HEIGHT);
    button->setCursor(Qt::PointingHandCursor);
    // With three columns, place 4 lands in row 1, column 1.
    const int row = place / GALLERY_COLUMNS;
    _grid->setRowMinimumHeight(row, _box + TEXT_HEIGHT);
    _grid->addWidget(button, row, place % GALLERY_COLUMNS);
    _buttons[place] = button;
    return button;
}

void GalleryGrid::clear() {
    for (const auto& [place, button] : _buttons) {
        _grid->removeWidget(button);
        // Without this, rows that held buttons would keep their height and leave blank space to
        // scroll through.
        _grid->setRowMinimumHeight(place / GALLERY_COLUMNS, 0);
        button->hide();
        button->deleteLater();
    }
    _buttons.clear();
}

QToolButton* GalleryGrid::button_at(int place) const {
    const auto found = _buttons.find(place);
    return found == _buttons.end() ? nullptr : found->second;
}

}  // namespace panelora::ui
