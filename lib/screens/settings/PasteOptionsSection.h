#pragma once

#include "platform/PasteCapabilities.h"
#include "screens/settings/ScriptPathField.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;

namespace varnel {

class PasteDelayControl;
class SettingsBlockCaption;
class SettingsDropdownRow;
class SettingsService;
class SettingsSwitchRow;

// The "TEXT OUTPUT" block: the paste method (the methods the paste port
// offers), the typing tool and speed for direct typing, the script path for
// the external script, the clipboard handling for the clipboard methods,
// the trailing space and the paste delay. Under the caption, which way the
// paste and the hotkey go in this session (InputRoads), when known. It holds no copy of the settings:
// every change of the service redraws it from its paste options, and every
// control writes one "paste.*" key through the service.
class PasteOptionsSection : public QWidget {
    Q_OBJECT
public:
    PasteOptionsSection(std::shared_ptr<SettingsService> settings, PasteCapabilities capabilities, QWidget* parent = nullptr);

    // The capabilities of the registry's paste port (every method, no
    // typing tool, when none is registered).
    static PasteCapabilities registryCapabilities();

    void refresh();
    SettingsDropdownRow* methodRow() const { return method_; }
    SettingsDropdownRow* typingToolRow() const { return typingTool_; }
    SettingsDropdownRow* typingSpeedRow() const { return typingSpeed_; }
    SettingsDropdownRow* clipboardRow() const { return clipboard_; }
    SettingsSwitchRow* trailingSpaceRow() const { return trailingSpace_; }
    PasteDelayControl* delayControl() const { return delay_; }
    // Present only while the method is the external script.
    ScriptPathField* scriptField() const { return script_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<SettingsService> settings_;
    PasteCapabilities capabilities_;
    SettingsBlockCaption* caption_;
    QLabel* roads_;
    SettingsDropdownRow* method_;
    SettingsDropdownRow* typingTool_;
    SettingsDropdownRow* typingSpeed_;
    QPointer<ScriptPathField> script_;
    SettingsDropdownRow* clipboard_;
    SettingsSwitchRow* trailingSpace_;
    PasteDelayControl* delay_;
};

}  // namespace varnel
