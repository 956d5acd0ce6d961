#include "terminal.h"

#include "program.h"

#include <QApplication>
#include <QLocale>

#include <memory>

int main(int argc, char** argv)
{
    ovelto::setProgram(ovelto::Program::Vexodesk);
    QApplication application(argc, argv);
    // The connection chooser keeps its settings in this program's own data folder.
    QApplication::setApplicationName(QStringLiteral("Vexodesk"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto window = std::make_unique<Terminal>();
    window->show();
    const int code = application.exec();
    window.reset();
    return code;
}
