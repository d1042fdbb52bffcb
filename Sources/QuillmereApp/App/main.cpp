// The process entry. The launch sequence itself lives in the application shell.
#include "QuillmereApp/App/LaunchOptions.h"

#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Model/StandardServices.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    const auto options = qxapp::LaunchOptions::parse(QApplication::arguments());
    qxapp::AppModel model(qxapp::standardServices());
    model.start();
    if (options.snapshotsFolder) return 0;
    return application.exec();
}
