#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <memory>

class QLabel;
class QWidget;

namespace panelora::ui {

// A tip beside a widget: it shows after the pointer has rested on the widget for WAITTIME_MS and
// goes as soon as the pointer leaves or a mouse button is pressed on the widget. It is a child of
// the widget (and its event filter), so it ends with the widget and takes its tip window along.
//
// Threads: UI thread only.
class ToolTip : public QObject {
  public:
    static constexpr int WAITTIME_MS = 500;
    static constexpr int WRAPLENGTH = 180;   // pixels of text before a line wraps
    static constexpr int MARGIN = 5;         // pixels around the text
    static constexpr QPoint OFFSET{25, 20};  // from the widget's top-left corner

    ToolTip(QWidget& widget, QString text);
    ~ToolTip() override;
    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;

    const QString& text() const;
    // Takes effect at the next showing.
    void set_text(const QString& text);

    // Pointer on the widget: schedules the tip.
    void enter();
    // Pointer gone or a button pressed: cancels a pending tip and hides a shown one.
    void leave();
    void schedule();
    void unschedule();
    void showtip();
    void hidetip();

    // Whether a showing is scheduled.
    bool pending() const;
    // The tip window while it is shown, else null.
    QWidget* tip_window() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPoint tip_position() const;

    QWidget& _widget;
    QString _text;
    QTimer _timer;
    // A top-level window of its own (a child widget would be clipped by the window), owned here.
    std::unique_ptr<QLabel> _tip;
};

// Gives `widget` the tip `text`: a new ToolTip, or the widget's one with the new text.
ToolTip& attach_tooltip(QWidget& widget, const QString& text);

// The tooltip of `widget`, or null.
ToolTip* find_tooltip(const QWidget& widget);

// The tip text of `widget`, empty when it has none.
QString tooltip_text(const QWidget& widget);

}  // namespace panelora::ui
