/*
 * Marks the program as Slotload before the Qt application starts, shows the main window, and
 * destroys the window before the application ends.
 */
#include "slotload.h"

#include "program.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    ovelto::setProgram(ovelto::Program::Slotload);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Slotload"));
    auto window = std::make_unique<Slotload>(nullptr, nullptr);
    window->show();
    int code = application.exec();
    window.reset();
    return code;
}
