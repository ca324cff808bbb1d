/*
 * Draws a tab row with a frame below it, sharing one geometry: FrameRect derives the frame from
 * the tab row's size hint, and both the painting and DisplayRect build on it, so panels placed
 * there stay inside the drawn border.
 */
#include "setup/TabControl.h"

#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>

TTabControl::TTabControl(const QStringList& TabTexts, QWidget* Parent) : QWidget(Parent), Tabs(new QTabBar(this))
{
    // The bar draws no base line of its own, as paintEvent draws the frame.
    Tabs->setDrawBase(false);
    Tabs->setExpanding(false);
    for (const QString& text : TabTexts)
        Tabs->addTab(text);
    Tabs->move(0, 0);
    Tabs->resize(Tabs->sizeHint());
    connect(Tabs, &QTabBar::currentChanged, this, [this] { emit Change(); });
}

QRect TTabControl::FrameRect() const
{
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    // The frame starts inside the tab row by the style's overlap: a 24 pixel row with overlap 2
    // gives top 22.
    const int top = qMax(0, Tabs->sizeHint().height() - overlap);
    return QRect(0, top, width(), qMax(0, height() - top));
}

QRect TTabControl::DisplayRect() const
{
    const int border = qMax(2, style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this));
    return FrameRect().adjusted(border, border, -border, -border);
}

void TTabControl::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    Tabs->resize(qMin(width(), Tabs->sizeHint().width()), Tabs->sizeHint().height());
}

void TTabControl::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    option.rect = FrameRect();
    option.shape = Tabs->shape();
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    option.tabBarSize = Tabs->sizeHint();
    option.tabBarRect = Tabs->geometry();
    // tabRect is in the bar's coordinates; the option needs this control's.
    option.selectedTabRect = Tabs->tabRect(Tabs->currentIndex()).translated(Tabs->pos());
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, option);
}
