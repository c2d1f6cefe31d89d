#pragma once

#include <memory>

class QApplication;
class QStyle;

namespace panelora::ui {

// The application's look: Qt's Fusion style with a dark palette and a blue accent, plus the
// shapes of the badges, panels and buttons the windows name by object name.
void apply_dark_theme(QApplication& application);

// The style under the theme: Fusion, with check boxes drawn in the accent colour and ticked.
std::unique_ptr<QStyle> make_dark_style();

}  // namespace panelora::ui
