#pragma once

#include <array>
#include <string>

class QWidget;

namespace panelora::ui {

// The panel types a layout may have.
inline constexpr std::array<const char*, 4> PANEL_TYPES = {"G1000", "eJet", "eJet-XCrafts",
                                                           "Other"};

// Asks for the panel type of a layout in a small modal dialog, "Select Panel Type", centred over
// `parent` (where the platform puts it without one). Returns the type whose button was pressed,
// and "Other" when the dialog was closed otherwise. Returns only once the dialog is closed: it
// runs its own event loop. UI thread.
std::string ask_panel_type(QWidget* parent);

}  // namespace panelora::ui
