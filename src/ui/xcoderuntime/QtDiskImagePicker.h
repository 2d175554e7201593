// The desktop's file chooser behind the runtime installer's DiskImagePicker.
#pragma once

#include "features/xcoderuntime/RuntimeInstallerFeature.h"

#include <QPointer>

class QFileDialog;

namespace tw::ui {

// Chooses one disk image in a non-modal file dialog (the filters name the usual image types).
class QtDiskImagePicker : public runtimeinstaller::DiskImagePicker {
public:
    void chooseDiskImage(std::function<void(std::optional<std::string>)> done) override;

private:
    QPointer<QFileDialog> m_dialog;
};

} // namespace tw::ui
