/*
 * Finds the setup editor's controls by type and number and brings the page of a given control to
 * the front. A fixture derives from SetupControls and supplies the window through Root(), which
 * must exist before the first lookup because each call searches it anew.
 */
#pragma once

// The setup editor's controls by their names, for tests that drive them,
// and the tabs an operator clicks to see one.

#include "setup/TabControl.h"

#include "support/Deadline.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

class SetupControls : public ::testing::Test {
public:
    template <class T> T* Get(const QString& Name)
    {
        // Searches all levels for both name and type. A miss is recorded as a failure but still
        // returns null, and the caller runs on.
        T* widget = Root()->findChild<T*>(Name);
        EXPECT_NE(widget, nullptr) << Name.toStdString();
        return widget;
    }
    QLineEdit* Edit(int N) { return Get<QLineEdit>(QStringLiteral("Edit%1").arg(N)); }
    QComboBox* Combo(int N) { return Get<QComboBox>(QStringLiteral("ComboBox%1").arg(N)); }
    QCheckBox* Check(int N) { return Get<QCheckBox>(QStringLiteral("CheckBox%1").arg(N)); }
    QRadioButton* Radio(int N) { return Get<QRadioButton>(QStringLiteral("RadioButton%1").arg(N)); }
    QLabel* Label(int N) { return Get<QLabel>(QStringLiteral("Label%1").arg(N)); }
    TTabControl* Tabs(int N) { return Get<TTabControl>(QStringLiteral("TabControl%1").arg(N)); }

    // Selects the tabs that show the panel holding Widget.
    void Reveal(QWidget* Widget)
    {
        QWidget* panel = Widget;
        // Starts with Widget itself, so a panel may be passed in too.
        while (panel && !panel->objectName().endsWith(QLatin1String("Panel")))
            panel = panel->parentWidget();
        ASSERT_NE(panel, nullptr);
        const QString name = panel->objectName();
        const int main = name.startsWith(QLatin1String("System"))    ? 0
                         : name.startsWith(QLatin1String("Alarms"))  ? 1
                         : name.startsWith(QLatin1String("Battery")) ? 2
                                                                     : 3;
        // A name that starts with Monitor and ends in ProcessingPanel gives main 3, so TabControl3
        // goes to 1 and then TabControl1 to 3.
        Tabs(main == 1 ? 2 : 3)->SetTabIndex(name.endsWith(QLatin1String("AuxPanel")) ||
                                                     name.endsWith(QLatin1String("ProcessingPanel"))
                                                 ? 1
                                                 : 0);
        Tabs(1)->SetTabIndex(main);
        // True only if the window itself is shown too.
        ASSERT_TRUE(panel->isVisible()) << name.toStdString();
    }

protected:
    // The window that holds the editor.
    virtual QWidget* Root() const = 0;
};
