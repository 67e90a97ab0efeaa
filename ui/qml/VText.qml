import QtQuick
import Velmora

// Body text in the theme's colours, wrapping by default.
Text {
    enum Style { Body, BodySmall, Title, Headline, Label }
    property int style: VText.Body

    color: Theme.onSurface
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    font.pixelSize: style === VText.Headline ? 24 : style === VText.Title ? 16 : style === VText.BodySmall ? 12 : 14
    font.weight: style === VText.Title || style === VText.Label ? Font.Medium : Font.Normal
    lineHeight: style === VText.Body ? 1.15 : 1.0
}
