#pragma once
// Stand-in declaration until the version-information unit lands; deleted at merge.

#include <QString>

void GetAppVersionNumbers(int &Major, int &Minor, int &Release, int &Build, QString &Title);
