#pragma once
// The language set-up at program start: the setting "Locale" (a locale number under the
// product key, current user first, then the machine) chooses the resource library the
// program's texts come from. Without the setting the built-in (Polish) texts stay.

enum TLocaleStartup {
    // The site manager: for any locale but Polish the resource files beside the program are
    // first compared with the files they translate; on a mismatch the user is asked whether
    // to go on, and No ends the program at once (exit code 0, no window shown).
    lsCheckResourceFiles,
    // The communication server: the switch alone.
    lsSwitchOnly,
};

// Runs right after the application object exists and before any window is created. Qt's own
// texts (standard dialogs, buttons) follow: in the language of the resource library chosen,
// else in Polish. True when "Locale" exists (and the switch was made); false when it does not.
bool LoadLocaleFromRegistry(TLocaleStartup Startup);
