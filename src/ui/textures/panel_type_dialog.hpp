#pragma once

#include <array>
#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace panelora::ui {

// The panel types a layout may have.
inline constexpr std::array<const char*, 4> PANEL_TYPES = {"G1000", "eJet", "eJet-XCrafts",
                                                           "Other"};

// Asks for the panel type of a layout in a small dialog, "Select Panel Type", modal to `parent`'s
// window and centred over it. `answer` gets the type whose button was pressed, or "Other" when the
// dialog was closed otherwise, on the UI thread and only while `parent` exists. Returns at once:
// the dialog lives on the heap and deletes itself.
QDialog* ask_panel_type(QWidget* parent, std::function<void(const std::string& type)> answer);

}  // namespace panelora::ui
