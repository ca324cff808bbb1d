#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The small dialogs of the main window: a caption, one labelled edit field,
// "&Ok" (default) and "&Cancel". Ok copies the field into Text().
class TPromptDialog : public QDialog {
public:
    struct TForm {
        QString Caption;
        QString Label;
        bool Secret = false;        // show "*" for every character
        bool ClearOnShow = false;   // else the field shows Text() when shown
        QSize ClientSize;
    };

    TPromptDialog(const TForm& Form, QWidget* Parent = nullptr);

    QString Text() const { return Value; }
    void SetText(const QString& Text) { Value = Text; }
    // Drops what was typed, from the member and the field alike. A secret's
    // characters are zeroed in the buffer the field and Text() share, and so
    // in every QString that shares it: never set a secret field from a
    // string that someone keeps.
    void Forget();

    QLineEdit* Edit() const { return Field; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void OkClick();

    TForm Shape;
    QString Value;
    QLabel* Prompt = nullptr;
    QLineEdit* Field = nullptr;
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
};
