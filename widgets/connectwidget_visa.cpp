// The VISA explorer: one listing of the VISA library's instrument resources.
#include "connectwidget.h"

#include "foundsunitscombobox.h"

#include <visa.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <exception>
#include <memory>

void ConnectWidget::searchVisaNetwork()
{
    const QString title = tr("VISA Port Explorer");
    // A busy indicator; its blank button is not consulted: the listing cannot be interrupted. The
    // text is empty but not null, since a null text would leave the dialog without a button.
    auto progress = std::make_unique<QProgressDialog>(tr("Searching VISA resources..."),
                                                      QString::fromLatin1(""), 0, 0, this);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setWindowFlags(progress->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    progress->show();
    pushButton_searchVisa->setEnabled(false);

    QStringList found;
    try {
        QCoreApplication::processEvents();
        for (const std::string& resource : ovelto::Visa::findResources("?*INSTR"))
            found << QString::fromLocal8Bit(resource.c_str());
    } catch (const std::exception& failure) {
        progress->close();
        progress.reset();
        QMessageBox::critical(this, title, QString::fromLocal8Bit(failure.what()), QMessageBox::Ok,
                              QMessageBox::NoButton);
        pushButton_searchVisa->setEnabled(true);
        return;
    } catch (...) {
    }
    if (progress) {
        progress->close();
        progress.reset();
    }
    pushButton_searchVisa->setEnabled(true);

    if (found.isEmpty()) {
        QMessageBox::warning(this, title, tr("No unit connected !"), QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    // One resource is chosen in every mode: the resource edit holds a single name.
    FoundsUnitsComboBox dialog(this);
    dialog.addItems(found);
    connect(&dialog, qOverload<const QString&>(&FoundsUnitsComboBox::unitSelected), lineEdit_visaName,
            &QLineEdit::setText);
    dialog.exec();
}
