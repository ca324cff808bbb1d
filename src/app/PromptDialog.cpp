#include "app/PromptDialog.h"

#include "platform/Secrets.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TPromptDialog::TPromptDialog(const TForm& Form, QWidget* Parent) : QDialog(Parent), Shape(Form)
{
    setWindowTitle(Form.Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    Prompt = new QLabel(Form.Label, this);
    Prompt->setObjectName("Label1");
    Field = new QLineEdit(this);
    Field->setObjectName("Edit1");
    if (Form.Secret)
        Field->setEchoMode(QLineEdit::Password);
    Prompt->setBuddy(Field);
    Ok = new QPushButton("&Ok", this);
    Ok->setObjectName("Button1");
    Ok->setDefault(true);
    Cancel = new QPushButton("&Cancel", this);
    Cancel->setObjectName("Button2");

    auto* row = new QHBoxLayout;
    row->addWidget(Prompt);
    row->addWidget(Field, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Ok);
    buttons->addWidget(Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // The form's own size, grown where the platform font needs more room.
    const QSize hint = sizeHint();
    resize(std::max(Form.ClientSize.width(), hint.width()), std::max(Form.ClientSize.height(), hint.height()));

    connect(Ok, &QPushButton::clicked, this, &TPromptDialog::OkClick);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TPromptDialog::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // What an earlier showing took (a mistyped confirmation) is wiped now,
    // not left to be freed with its characters when Ok takes the next.
    if (Shape.Secret)
        Forget();
    Field->setText(Shape.ClearOnShow ? QString() : Value);
    Field->selectAll();
    Field->setFocus();
}

void TPromptDialog::OkClick()
{
    Value = Field->text();
    accept();
}

namespace {

// Zeros the characters in Text's buffer and lets it go. Copies of a QString
// share its buffer, so the field's own text, taken from it, is zeroed too.
void WipeText(QString& Text)
{
    // No capacity: nothing owned (empty, or text that Qt did not allocate).
    if (Text.capacity() > 0)
        WipeMemory(const_cast<QChar*>(Text.constData()), static_cast<size_t>(Text.capacity()) * sizeof(QChar));
    Text = QString();
}

} // namespace

void TPromptDialog::Forget()
{
    if (Shape.Secret) {
        // Value shares the field's buffer unless the field changed after Ok.
        QString shown = Field->text();
        WipeText(shown);
        WipeText(Value);
    }
    Value = QString();
    // Not clear(), which keeps every character it removes for undo.
    Field->setText(QString());
}
