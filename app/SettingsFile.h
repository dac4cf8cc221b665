#pragma once

// What Sonabrik remembers between runs, in the user's configuration folder
// (~/.config/sonabrik/sonabrik.conf on Linux): one file for the window and the terminal download.
namespace sonabrik {

inline constexpr char kSettingsOrganization[] = "sonabrik";
inline constexpr char kSettingsApplication[] = "sonabrik";
// The sound output that feeds the chip; absent or empty for the system's default.
inline constexpr char kOutputSetting[] = "output";
// The sound input that hears the chip play back; absent or empty for the system's default.
inline constexpr char kInputSetting[] = "input";

}  // namespace sonabrik
