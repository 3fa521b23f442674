#pragma once

namespace mq::preferences {

class SettingsDialog;
class SettingsHost;

// Builds the storage tab and the tool status panel into their slots of a dialog that is not
// shown yet, and connects the panel's busy state to the dialog's controls. A slot stays empty
// when the host does not give what its part needs.
void attach_storage_and_tool_panel(SettingsDialog& dialog, SettingsHost& host);

}  // namespace mq::preferences
