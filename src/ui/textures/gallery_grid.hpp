#pragma once

#include <QFrame>
#include <QImage>
#include <QString>
#include <map>

class QGridLayout;
class QLabel;
class QToolButton;

namespace panelora::ui {

// A scrolling gallery of thumbnail buttons under a title, three to a row and filled row by row;
// each button shows its image above its text. A place may stay empty: the columns and the rows
// in use keep the size of a thumbnail box, so the places after it do not move up.
//
// Threads: UI thread only.
class GalleryGrid : public QFrame {
  public:
    GalleryGrid(const QString& title, int box, QWidget* parent);

    // `text` is shown as it is: callers pass names from outside through plain_button_text.
    QToolButton* add(int place, const QImage& thumbnail, const QString& text);
    void clear();
    int count() const { return static_cast<int>(_buttons.size()); }
    QToolButton* button_at(int place) const;

  private:
    int _box;
    QLabel* _title = nullptr;
    QGridLayout* _grid = nullptr;
    std::map<int, QToolButton*> _buttons;
};

}  // namespace panelora::ui
