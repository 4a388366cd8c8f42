#pragma once
// What the shell's windows share in name and look, defined once.

#include <QColor>

// The product's name: the application's title, the first words of the
// window caption and of the About box, and the caption of a message box
// before the application has a name.
inline constexpr char kProductName[] = "ФУ Сервиз";
// What the product is for, after its name in the caption and the About box.
inline constexpr char kProductPurpose[] = "обслужване на фискални устройства";

namespace shell {

// The memo's warnings and failures.
inline const QColor kRed(255, 0, 0);
// The fixed-pitch font the memo writer uses for device text (the KLEN lines
// and the rules under the device's report); the desktop's own fixed-pitch
// font stands in where it is missing.
inline constexpr char kCourierNew[] = "Courier New";

}  // namespace shell
