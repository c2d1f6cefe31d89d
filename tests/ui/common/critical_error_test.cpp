/*
 * Checks the wording of a critical error and the modal box that shows it. The call that shows the
 * box blocks, so a timer reads and answers the box from inside its event loop.
 */
#include "ui/common/critical_error.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace panelora::ui {
namespace {

TEST(CriticalErrorTest, TheBoxIsTitledAndCarriesTheText) {
    const std::string text = critical_error_text("cannot use the deployment file /x.json");
    EXPECT_EQ(text, "Critical Error:\ncannot use the deployment file /x.json");

    QString title;
    QString shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The box waits for the user; the test answers it once it is up.
    QTimer answer;
    // A tick that comes before the box is up finds no active modal widget and returns; the timer
    // repeats, so the next one looks again 20 ms later.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        title = box->windowTitle();
        shown = box->text();
        icon = box->icon();
        box->accept();
    });
    answer.start(20);
    show_critical_error(text);

    EXPECT_EQ(title, "Panelora Server Error");
    EXPECT_EQ(shown.toStdString(), text);
    EXPECT_EQ(icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace panelora::ui
