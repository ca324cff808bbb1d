#pragma once

#include "app/PresetStore.h"
#include "app/PromptDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// Asks for a preset name; whoever opens it sets the caption and PresetName.
// Ok with a name the preset file cannot take keeps the dialog open with what
// was typed and says why under the field, so that the operator mends the
// name instead of typing it again.
class TSavePreset : public TPromptDialog {
public:
    explicit TSavePreset(QWidget* Parent = nullptr)
        : TPromptDialog({QString(), "Preset Name :", false, false, QSize(473, 95)}, Parent)
    {
        setObjectName("SavePreset");
        Problem = new QLabel(this);
        Problem->setObjectName("NameProblem");
        Problem->setWordWrap(true);
        Problem->setStyleSheet("color: #c00000");
        Problem->hide();
        // Under the name's row, above the buttons.
        if (auto* column = qobject_cast<QVBoxLayout*>(layout()))
            column->insertWidget(1, Problem);
    }
    QString PresetName() const { return Text(); }
    void SetPresetName(const QString& Name) { SetText(Name); }
    // What the dialog says is wrong with the name; empty while nothing is.
    QString ProblemText() const { return Problem->isVisible() ? Problem->text() : QString(); }

    void accept() override
    {
        const std::string problem = PresetNameProblem(Edit()->text().toStdString());
        if (problem.empty()) {
            TPromptDialog::accept();
            return;
        }
        Problem->setText(QString::fromStdString(problem));
        Problem->show();
        resize(width(), std::max(height(), sizeHint().height()));
        Edit()->setFocus();
    }

protected:
    void showEvent(QShowEvent* Event) override
    {
        Problem->hide();
        TPromptDialog::showEvent(Event);
    }

private:
    QLabel* Problem = nullptr;
};
