/*
 * Marks the running program, builds the Qt application, shows the main window and frees it before
 * returning the event loop's exit code.
 */
#include "vexoload.h"

#include "program.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    ovelto::setProgram(ovelto::Program::Vexoload);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexoload"));
    auto window = std::make_unique<Vexoload>(nullptr, nullptr);
    window->show();
    int code = application.exec();
    window.reset();
    return code;
}
