import QtQuick
import QtQuick.Controls
import Velmora

// The device menu's tool: the host's screens, its privacy cover, its input
// blocking and its power actions, as the host last described them. Choosing
// asks the host; the checks move only when its next state says so.
VIconButton {
    id: tool

    required property RemoteView remote
    readonly property bool offered: model.offered

    // A power question is open.
    property bool asking: false

    objectName: "deviceMenuButton"
    iconName: model.iconName
    tip: "Options de l’appareil"
    onClicked: menu.open()
    // The focus comes back to the tool when the menu closes: no tooltip over what follows.
    ToolTip.visible: (hovered || visualFocus) && !menu.visible && !asking

    DeviceMenuModel {
        id: model
        view: tool.remote
    }

    // Asks before a power action; only a yes runs it.
    function confirmPower(action) {
        const question = model.confirmation(action);
        const dialog = confirmDialog.createObject(tool, {
            title: question.title, text: question.text, secondText: "Confirmer"
        });
        tool.asking = true;
        dialog.finished.connect(function (yes) {
            tool.asking = false;
            if (yes === true)
                model.runPowerAction(action);
            dialog.destroy();
        });
        dialog.open();
    }

    Component {
        id: confirmDialog
        ConfirmDialog {
            objectName: "powerDialog"
        }
    }

    VMenu {
        id: menu
        objectName: "deviceMenu"
        title: "Options de l’appareil"
        // Wide enough for its longest entry, within the window.
        width: {
            let widest = 280;
            for (let i = 0; i < count; ++i) {
                const item = itemAt(i);
                if (item)
                    widest = Math.max(widest, item.implicitWidth);
            }
            return Math.min(widest, tool.Window.width - 16);
        }

        Instantiator {
            model: model.entries
            delegate: MenuItem {
                id: item
                required property var modelData
                required property int index
                objectName: "deviceEntry" + index
                text: modelData.text
                checkable: modelData.checkable
                checked: modelData.checked
                // Shown as a line between the switches and the power actions.
                enabled: modelData.kind !== "separator"
                height: modelData.kind === "separator" ? 13 : implicitHeight
                contentItem.visible: modelData.kind !== "separator"
                onTriggered: {
                    // The host's word, never the tap, sets the check.
                    checked = Qt.binding(function () { return item.modelData.checked; });
                    if (modelData.kind === "power")
                        tool.confirmPower(modelData.value);
                    else
                        model.choose(index);
                }
                Rectangle {
                    visible: item.modelData.kind === "separator"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: Theme.outlineVariant
                }
            }
            onObjectAdded: function (index, object) { menu.insertItem(index, object); }
            onObjectRemoved: function (index, object) { menu.removeItem(object); }
        }
    }
}
