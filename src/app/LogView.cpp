#include "app/LogView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>

TLogView::TLogView(QWidget* Parent) : QTextEdit(Parent)
{
    setReadOnly(true);
    // Paths and device texts have no spaces to break at: they break
    // anywhere rather than push the entry out of sight.
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Read-only text takes the mouse only; the keys select as well.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TLogView::Append(const QString& Text, const QTextCharFormat& Format)
{
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    // A cursor of its own: the view's cursor holds what the operator has
    // selected, and is put back where it was (text added where it ends
    // would move its end along).
    QTextCursor kept = textCursor();
    const int anchor = kept.anchor();
    const int position = kept.position();
    const int scrolled = bar->value();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already holds one empty line: the first entry takes
    // it, so that a separator written first still counts as a line.
    if (HasEntries)
        cursor.insertBlock();
    HasEntries = true;
    if (!Text.isEmpty())
        cursor.insertText(Text, Format);
    if (textCursor().anchor() != anchor || textCursor().position() != position) {
        kept.setPosition(anchor);
        kept.setPosition(position, QTextCursor::KeepAnchor);
        setTextCursor(kept);
    }
    bar->setValue(atEnd ? bar->maximum() : scrolled);
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

void TLogView::Clear()
{
    clear();
    HasEntries = false;
}

void TLogView::CopyEntries()
{
    const QTextCursor selected = textCursor();
    const QString text =
        selected.hasSelection() ? selected.selection().toPlainText() : document()->toPlainText();
    QGuiApplication::clipboard()->setText(text);
}

QMenu* TLogView::MakeContextMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName("LogMenu");
    const bool selected = textCursor().hasSelection();
    QAction* copy = menu->addAction(selected ? "&Copy" : "&Copy All", this, [this] { CopyEntries(); });
    copy->setObjectName("LogCopy");
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasEntries);
    QAction* all = menu->addAction("Select &All", this, [this] { selectAll(); });
    all->setObjectName("LogSelectAll");
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(HasEntries);
    return menu;
}

void TLogView::keyPressEvent(QKeyEvent* Event)
{
    // The text view copies only a selection; here nothing selected means
    // the whole log.
    if (Event == QKeySequence::Copy) {
        CopyEntries();
        Event->accept();
        return;
    }
    QTextEdit::keyPressEvent(Event);
}

void TLogView::contextMenuEvent(QContextMenuEvent* Event)
{
    QMenu* menu = MakeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(Event->globalPos());
}
