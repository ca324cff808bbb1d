#pragma once

#include <QStringList>
#include <QTabBar>
#include <QWidget>

// A row of tabs over a framed display area, with no pages of its own: the
// owner places panels in DisplayRect() and shows the one that belongs to the
// selected tab. Selecting a tab raises Change.
class TTabControl : public QWidget {
    Q_OBJECT
public:
    TTabControl(const QStringList& Tabs, QWidget* Parent);

    QTabBar* TabBar() const { return Tabs; }
    int TabIndex() const { return Tabs->currentIndex(); }
    void SetTabIndex(int Index) { Tabs->setCurrentIndex(Index); }

    // The area under the tabs, inside the frame, in this control's coordinates.
    QRect DisplayRect() const;

signals:
    void Change();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    QRect FrameRect() const;
    QTabBar* Tabs;
};
