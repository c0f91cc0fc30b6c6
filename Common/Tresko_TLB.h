#pragma once
// Client declarations of the recording viewer's object: the viewer shows the disturbance
// recordings kept in a library folder. Its creation and its member fail as COM fails them,
// with EOleSysError (or EOleException) in the caller.

#include "com/ClassRegistry.h"

#include <QString>
#include <QUuid>
#include <memory>

inline const QUuid CLASS_OleTresko{"{11CDEB9F-22EB-49A3-ABB9-3FCF0A033779}"};
inline const QUuid IID_IOleTresko{"{ED8C8B90-2B7E-4E29-8DCF-039125961CA4}"};

class IOleTresko : public IUnknown {
public:
    // Opens the viewer on the recordings under LibraryPath (none named for an empty path).
    // ParentWnd and Options are 0 from every caller; Result is the viewer's own.
    virtual void ShowRecordings(int ParentWnd, const QString &LibraryPath, int Options,
                                int &Result) = 0;
};

class CoOleTresko {
public:
    static std::shared_ptr<IOleTresko> Create();
};
