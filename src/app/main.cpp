// The Tarnwick application. Until the desktop shell takes over this entry, it sets up the day's
// log (which logs the start banner) and ends.
#include "support/AppInfo.h"
#include "support/Logger.h"

int main() {
    TW_INFO("version " + tw::AppInfo::version() + " (" + tw::AppInfo::build() + ") on " +
            tw::AppInfo::model() + " " + tw::AppInfo::osVersion());
    return 0;
}
