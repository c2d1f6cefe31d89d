#pragma once

#include <QWidget>
#include <functional>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;

namespace panelora::ui {

// The aircraft export's progress window: a title, a status line, a bar and a red "Cancel",
// above the other windows. The button and closing the window both call `on_cancel`; the export
// closes it with hide() and deleteLater(), which cancels nothing.
class ExportProgressWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 250;
    static constexpr int BAR_WIDTH = 300;
    // The bar counts in thousandths.
    static constexpr int BAR_STEPS = 1000;

    ExportProgressWindow(QWidget* parent, std::function<void()> on_cancel);

    void set_status(const QString& text);
    // 0.0 to 1.0.
    void set_progress(double fraction);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> _on_cancel;
    QLabel* _status = nullptr;
    QProgressBar* _progress = nullptr;
};

}  // namespace panelora::ui
