#pragma once

class QApplication;

namespace panelora::ui {

// The application's look: Qt's Fusion style with a dark palette and a blue accent, plus the
// shapes of the badges, panels and buttons the windows name by object name.
void apply_dark_theme(QApplication& application);

}  // namespace panelora::ui
