import QtQuick
import Velmora

// The bottom-message area of the window: each text alone, for four seconds,
// one after the other in the order they came.
Item {
    id: area

    property int duration: 4000
    readonly property string current: shown ? label.text : ""
    property bool shown: false
    property var queue: []

    function show(text) {
        queue.push(text);
        if (!shown)
            next();
    }

    function next() {
        if (queue.length === 0) {
            shown = false;
            return;
        }
        label.text = queue.shift();
        shown = true;
        timer.restart();
    }

    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
    height: bar.height + 24
    z: 100

    Timer {
        id: timer
        interval: area.duration
        onTriggered: area.next()
    }

    Rectangle {
        id: bar
        objectName: "notice"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 12 }
        width: Math.min(area.width - 24, Math.max(344, label.implicitWidth + 32))
        height: Math.max(48, label.height + 28)
        radius: 4
        color: Theme.inverseSurface
        opacity: area.shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }

        Text {
            id: label
            objectName: "noticeText"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
            color: Theme.inverseOnSurface
            font.pixelSize: 14
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
}
