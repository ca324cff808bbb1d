#pragma once

#include "app/PromptDialog.h"

// Asks for a preset name; whoever opens it sets the caption and PresetName.
class TSavePreset : public TPromptDialog {
public:
    explicit TSavePreset(QWidget* Parent = nullptr)
        : TPromptDialog({QString(), "Preset Name :", false, false, QSize(473, 95)}, Parent)
    {
        setObjectName("SavePreset");
    }
    QString PresetName() const { return Text(); }
    void SetPresetName(const QString& Name) { SetText(Name); }
};
