/*
 * Measures the setup frame, and the dialog that holds it, once they are on screen: texts must fit
 * their controls, controls must stay inside their parents and clear of each other, and positions,
 * sizes and focus order must follow the design. Each test gets a fresh window from its fixture,
 * filled with defaults and shown before anything is measured. NamedControls picks the widgets by
 * object name, and ExpectTextFits judges each one by its type. Two tests write pictures and fail
 * only when a picture cannot be saved.
 */
#include "setup/CommonKalvexProSetupFrame.h"
#include "setup/QuarnelSetupKalvexPro.h"
#include "setup/TabControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The controls a window names, the ones its layout places.
QList<QWidget*> NamedControls(const QWidget* Root)
{
    QList<QWidget*> controls;
    // The pattern is anchored at both ends, so "Label13" and "SystemPanel" match, while the
    // editor's own name "KalvexProSetup" and unnamed helper widgets do not. The control counts
    // expected below depend on this.
    static const QRegularExpression named(
        QStringLiteral("^((Edit|ComboBox|CheckBox|RadioButton|GroupBox|Label|TabControl|Button)\\d+|\\w+Panel)$"));
    // The search goes through all levels below Root but leaves out Root itself.
    for (QWidget* w : Root->findChildren<QWidget*>())
        if (named.match(w->objectName()).hasMatch())
            controls << w;
    return controls;
}

// Pictures go beside the build's programs, for a person to look at.
QString ScreenshotFolder()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    // Succeeds also when the folder exists already. The result is not looked at here; a folder
    // that could not be made shows up as a failed save.
    QDir().mkpath(folder);
    return folder;
}

class SetupLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        Frame = std::make_unique<TKalvexProSetupFrame>();
        Frame->ArrangeLayout();
        Frame->LoadDefaults();
        Frame->ShowSetup();
        // Showing the frame makes Qt apply the style and fonts to the widgets, which the size
        // hints measured later depend on.
        Frame->show();
    }

    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // argument.
    QList<QWidget*> NamedControls() const { return ::NamedControls(Frame.get()); }

    std::unique_ptr<TKalvexProSetupFrame> Frame;
};

std::string Name(const QWidget* W) { return W->objectName().toStdString(); }

// Where a text is shown inside its control, and the text itself: what must
// not be cut off.
void ExpectTextFits(QWidget* W)
{
    const QFontMetrics metrics(W->font());
    // The type decides the check. Check boxes and radio buttons are abstract buttons and take the
    // second branch; a plain panel matches none and passes unchecked.
    if (auto* label = qobject_cast<QLabel*>(W)) {
        EXPECT_LE(label->sizeHint().width(), label->width()) << Name(W);
        EXPECT_LE(metrics.height(), label->height()) << Name(W);
    } else if (auto* button = qobject_cast<QAbstractButton*>(W)) {
        EXPECT_LE(button->sizeHint().width(), button->width()) << Name(W);
        EXPECT_LE(button->sizeHint().height(), button->height()) << Name(W);
    } else if (auto* combo = qobject_cast<QComboBox*>(W)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.frame = true;
        // The style takes the frame and the drop-down arrow off the list's width, so an item is
        // held against the space left for text, not against the whole control.
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i)
            EXPECT_LE(metrics.horizontalAdvance(combo->itemText(i)), field.width())
                << Name(W) << " item " << combo->itemText(i).toStdString();
        EXPECT_LE(metrics.height(), field.height()) << Name(W);
    } else if (auto* edit = qobject_cast<QLineEdit*>(W)) {
        // The widest value any box shows, with the frame and text margins.
        EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("10000.00")) + 12, edit->width()) << Name(W);
        EXPECT_LE(edit->minimumSizeHint().height(), edit->height()) << Name(W);
    } else if (auto* group = qobject_cast<QGroupBox*>(W)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        // The style works out the title's rectangle from this text, so it must be set before the
        // rectangle is asked for.
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        EXPECT_TRUE(group->rect().contains(title)) << Name(W);
        // The style measures the title itself; the letters must fit in it.
        EXPECT_LE(metrics.horizontalAdvance(group->title().trimmed()), title.width()) << Name(W);
        // The first row starts below the title.
        for (QWidget* child : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            EXPECT_GE(child->y(), title.bottom()) << Name(child);
    } else if (auto* tabs = qobject_cast<TTabControl*>(W)) {
        QTabBar* bar = tabs->TabBar();
        // A bar narrower than its hint would have to scroll or shorten its tabs.
        EXPECT_LE(bar->sizeHint().width(), bar->width()) << Name(W);
        for (int i = 0; i < bar->count(); ++i)
            EXPECT_LE(metrics.horizontalAdvance(bar->tabText(i)), bar->tabRect(i).width()) << Name(W);
    }
}

} // namespace

TEST_F(SetupLayout, EveryTextFitsItsControl)
{
    // The count is checked before the texts, because a renamed control would drop out of the list
    // and its text would go unmeasured without notice.
    const QList<QWidget*> controls = NamedControls();
    // 18 edit boxes, 17 lists, 14 check boxes, 17 radio buttons, 19 group
    // boxes, 55 captions, 3 tab controls and 6 panels: the walk misses none.
    EXPECT_EQ(controls.size(), 149);
    for (QWidget* w : controls)
        ExpectTextFits(w);
}

TEST_F(SetupLayout, ControlsLieInsideTheirParentsWithoutOverlapping)
{
    for (QWidget* w : NamedControls()) {
        QWidget* parent = w->parentWidget();
        // Direct children of the frame are left out here; the outer tab control is held against
        // the frame at the end of the test.
        if (parent != Frame.get()) {
            EXPECT_TRUE(parent->rect().contains(w->geometry())) << Name(w) << " in " << Name(parent);
        }
        // A child of a tab control has to stay inside DisplayRect as well, not merely inside the
        // control's full rectangle.
        if (auto* tabs = qobject_cast<TTabControl*>(parent)) {
            EXPECT_TRUE(tabs->DisplayRect().contains(w->geometry())) << Name(w) << " in " << Name(parent);
        }
    }
    // Only siblings are compared, since geometry() counts from the parent and rectangles of
    // different parents share no origin. isHidden() is true only for a widget hidden itself, so
    // controls on a page that is not showing are still compared.
    for (QWidget* parent : Frame->findChildren<QWidget*>()) {
        QList<QWidget*> placed;
        for (QWidget* child : NamedControls())
            if (child->parentWidget() == parent && !child->isHidden())
                placed << child;
        for (int i = 0; i < placed.size(); ++i)
            for (int j = i + 1; j < placed.size(); ++j) {
                // Panels of one tab control share their place; only one shows.
                if (placed[i]->objectName().endsWith(QLatin1String("Panel")) ||
                    placed[j]->objectName().endsWith(QLatin1String("Panel")))
                    continue;
                // Touching is allowed: a control at x 0 with width 10 covers 0 to 9, and a
                // neighbour starting at 10 does not intersect it.
                EXPECT_FALSE(placed[i]->geometry().intersects(placed[j]->geometry()))
                    << Name(placed[i]) << " and " << Name(placed[j]);
            }
    }
    EXPECT_TRUE(Frame->rect().contains(Frame->findChild<QWidget*>(QStringLiteral("TabControl1"))->geometry()));
}

TEST_F(SetupLayout, RowsLineUpInColumns)
{
    auto* edit1 = Frame->findChild<QWidget*>(QStringLiteral("Edit1"));
    auto* edit18 = Frame->findChild<QWidget*>(QStringLiteral("Edit18"));
    auto* label2 = Frame->findChild<QWidget*>(QStringLiteral("Label2"));
    auto* label50 = Frame->findChild<QWidget*>(QStringLiteral("Label50"));
    // x() counts from the parent, so equal values mean the same indent within each control's own
    // parent.
    EXPECT_EQ(edit1->x(), edit18->x());
    EXPECT_EQ(label2->x(), label50->x());
    auto* edit5 = Frame->findChild<QWidget*>(QStringLiteral("Edit5"));
    auto* combo16 = Frame->findChild<QWidget*>(QStringLiteral("ComboBox16"));
    EXPECT_EQ(edit5->x(), combo16->x());
    EXPECT_EQ(edit5->width(), edit1->width());
    // "or :" ends just left of its box.
    auto* label13 = Frame->findChild<QWidget*>(QStringLiteral("Label13"));
    auto* edit6 = Frame->findChild<QWidget*>(QStringLiteral("Edit6"));
    EXPECT_LT(label13->geometry().right(), edit6->x());
    // Together with the line above this leaves a gap of less than 12 pixels: with Edit6 at x 100,
    // the caption's last pixel may be at 89 to 99.
    EXPECT_GT(label13->geometry().right(), edit6->x() - 12);
}

TEST_F(SetupLayout, EachPanelIsSavedAsAPicture)
{
    const QString folder = ScreenshotFolder();
    // Each pair is the outer tab and the inner tab, in step with the names below: {1, 1} shows the
    // second alarms page and is saved as AlarmsAux.png.
    const std::pair<int, int> tabs[] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {3, 0}, {3, 1}};
    const char* names[] = {"System", "AlarmsMain", "AlarmsAux", "Battery", "MonitorDisplay", "MonitorProcessing"};
    for (size_t i = 0; i < std::size(tabs); ++i) {
        auto* main = Frame->findChild<TTabControl*>(QStringLiteral("TabControl1"));
        // The system and battery pages have no inner tabs. For them TabControl3 is set to 0, which
        // does not show in the picture.
        auto* sub = Frame->findChild<TTabControl*>(tabs[i].first == 1 ? QStringLiteral("TabControl2") : QStringLiteral("TabControl3"));
        sub->SetTabIndex(tabs[i].second);
        main->SetTabIndex(tabs[i].first);
        const QString file = folder + QStringLiteral("/%1.png").arg(QLatin1String(names[i]));
        EXPECT_TRUE(Frame->grab().save(file)) << file.toStdString();
    }
}

TEST_F(SetupLayout, FrameIsSizedAroundTheSystemPanel)
{
    auto* tabs = Frame->findChild<TTabControl*>(QStringLiteral("TabControl1"));
    auto* system = Frame->findChild<QWidget*>(QStringLiteral("SystemPanel"));
    const QRect area = tabs->DisplayRect();
    EXPECT_EQ(system->pos(), area.topLeft() + QPoint(4, 4));
    // With an area starting at x 4 and a panel 600 wide, the frame must be exactly 618 wide. The
    // height below is only a lower bound.
    EXPECT_EQ(Frame->width(), 2 * area.left() + system->width() + 10);
    EXPECT_GE(Frame->height(), area.top() + system->height() + area.left() + 10);
    auto* alarms = Frame->findChild<TTabControl*>(QStringLiteral("TabControl2"));
    // The inner tab control leaves 8 pixels free on each side, so it is 16 narrower and 16 lower
    // than the area.
    EXPECT_EQ(alarms->geometry(), area.adjusted(8, 8, -8, -8));
}

TEST_F(SetupLayout, FocusMovesRowByRowWithinAGroup)
{
    const char* order[] = {"CheckBox1", "ComboBox3", "Edit5", "Edit6", "Edit7", "ComboBox4", "ComboBox5", "ComboBox6"};
    QWidget* widget = Frame->findChild<QWidget*>(QString::fromLatin1(order[0]));
    for (size_t i = 1; i < std::size(order); ++i) {
        // The chain also holds captions and other widgets that take no focus, so these are stepped
        // over. It is circular, so a wrong order ends in a wrong name, not in a null pointer. The
        // walk goes on from the widget found, so one misplaced control can fail several entries.
        do
            widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus);
        EXPECT_EQ(widget->objectName().toStdString(), order[i]);
    }
}

namespace {

class SetupDialogLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dialog = std::make_unique<TSetupKalvexPro>();
        Dialog->ResetToDefaults();
        Dialog->show();
    }

    QWidget* Get(const char* Name) const { return Dialog->findChild<QWidget*>(QString::fromLatin1(Name)); }

    std::unique_ptr<TSetupKalvexPro> Dialog;
};

} // namespace

TEST_F(SetupDialogLayout, EveryTextOfTheDialogFitsItsControl)
{
    const QList<QWidget*> controls = NamedControls(Dialog.get());
    // The editor's 149 and the two buttons.
    EXPECT_EQ(controls.size(), 151);
    for (QWidget* w : controls)
        ExpectTextFits(w);
}

TEST_F(SetupDialogLayout, OkAndCancelSitAtTheBottomRightUnderTheEditor)
{
    EXPECT_EQ(Dialog->windowTitle(), QStringLiteral("Kalvex Pro Setup"));
    QWidget* frame = Get("KalvexProSetup");
    auto* ok = qobject_cast<QPushButton*>(Get("Button1"));
    auto* cancel = qobject_cast<QPushButton*>(Get("Button2"));
    // Stops the test here if a name is missing, before the pointers are used.
    ASSERT_TRUE(frame && ok && cancel);
    EXPECT_EQ(ok->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(cancel->text(), QStringLiteral("&Cancel"));
    EXPECT_TRUE(ok->isDefault());

    EXPECT_EQ(frame->pos(), QPoint(8, 8));
    // The 16 is the editor's margin of 8 on its left and right. Of the 36 in the height, 8 lie
    // above the editor and 28 are left for the space around the buttons.
    EXPECT_EQ(Dialog->width(), frame->width() + 16);
    EXPECT_EQ(Dialog->height(), frame->height() + ok->height() + 36);
    EXPECT_EQ(Dialog->minimumSize(), Dialog->maximumSize()); // a fixed border

    for (QPushButton* button : {ok, cancel}) {
        // These are lower bounds, so a button may grow with a larger font.
        EXPECT_GE(button->width(), 89);
        EXPECT_GE(button->height(), 25);
        EXPECT_TRUE(Dialog->rect().contains(button->geometry()));
        // bottom() is the editor's last pixel row, so a button may start on the very next one.
        EXPECT_GT(button->y(), frame->geometry().bottom());
    }
    EXPECT_EQ(ok->y(), cancel->y());
    EXPECT_LT(ok->geometry().right(), cancel->x());
    // Cancel ends where the editor does.
    EXPECT_EQ(cancel->geometry().right(), frame->geometry().right());
}

TEST_F(SetupDialogLayout, DialogIsSavedAsAPicture)
{
    const QString file = ScreenshotFolder() + QStringLiteral("/Dialog.png");
    EXPECT_TRUE(Dialog->grab().save(file)) << file.toStdString();
}
