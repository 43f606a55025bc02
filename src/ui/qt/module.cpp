// Entry point of the Qt module that the program loads when a display is there.
#include "ui/qt/qt_ui.h"

extern "C" __attribute__((visibility("default"))) nordel::ui::Ui* nordel_create_qt_ui(int* argc, char** argv,
                                                                                      const char* version) {
    return new nordel::ui::qt::QtUi(argc, argv, version ? version : "");
}
