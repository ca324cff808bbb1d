#pragma once

#include <QTextEdit>

class QMenu;

// The main window's log: read-only entries, each wrapped to the width of
// the view so that a long one reads without scrolling sideways. The
// operator can select and copy entries at any time (Ctrl+C, or Copy from
// its context menu); with nothing selected every entry is copied.
class TLogView : public QTextEdit {
public:
    explicit TLogView(QWidget* Parent = nullptr);

    // Adds an entry at the end without touching the operator's selection;
    // the view follows the end only while it shows the end already.
    void Append(const QString& Text, const QTextCharFormat& Format);
    // Separates entries: one per line.
    void Clear();
    // The selected text, or every entry when nothing is selected, onto the
    // clipboard.
    void CopyEntries();

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    // Made anew for each opening: Copy, or Copy All when nothing is selected.
    QMenu* MakeContextMenu();

    bool HasEntries = false;
};
