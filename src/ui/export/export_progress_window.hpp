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
  public:
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 250;
    static constexpr int BAR_WIDTH = 300;
    // The bar counts in thousandths.
    static constexpr int BAR_STEPS = 1000;

    ExportProgressWindow(QWidget* parent, std::function<void()> on_cancel);

    QLabel* lbl_title = nullptr;
    QLabel* lbl_status = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* btn_cancel = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> _on_cancel;
};

}  // namespace panelora::ui
