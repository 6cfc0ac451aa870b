// The programs' own icons, built into them: every PNG size of the hicolor theme.
#pragma once

#include <QIcon>
#include <QString>

namespace qor {

inline constexpr const char* kConfiguratorIconId = "ru.xu.QorSerialCfg";
inline constexpr const char* kFeederIconId = "ru.xu.ComFeeder";

// The icon named `id` (one of the above, also the name of its desktop entry and its icon in the
// theme), or a null icon for an unknown name.
QIcon ProgramIcon(const QString& id);

}  // namespace qor
