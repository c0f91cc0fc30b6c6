#include "printing/PrintSpooler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <cups/cups.h>

namespace {

QString Tr(const char *Text)
{
    return QCoreApplication::translate("PrintSpooler", Text);
}

QString ServerMessage()
{
    return QString::fromUtf8(cupsLastErrorString());
}

QByteArray QueueName(const QString &PrinterName)
{
    return PrinterName.section(QLatin1Char('/'), 0, 0).toUtf8();
}

// The reason of the last failed request as the user reads it: the server's own words where
// it has none of ours.
QString RequestFailure()
{
    switch (cupsLastError()) {
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return Tr("nie można połączyć się z serwerem wydruku");
    case IPP_STATUS_ERROR_NOT_FOUND:
        return Tr("serwer wydruku nie zna takiej drukarki (%1)").arg(ServerMessage());
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
        return Tr("kolejka drukarki nie przyjmuje zadań (%1)").arg(ServerMessage());
    default:
        return ServerMessage();
    }
}

QString AttributeText(ipp_t *Response, const char *Name)
{
    ipp_attribute_t *attribute = ippFindAttribute(Response, Name, IPP_TAG_ZERO);
    const char *text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

int AttributeInteger(ipp_t *Response, const char *Name, int Default)
{
    ipp_attribute_t *attribute = ippFindAttribute(Response, Name, IPP_TAG_ZERO);
    return attribute ? ippGetInteger(attribute, 0) : Default;
}

// A reason followed by the words the server keeps for the printer or the job, when any.
QString WithDetail(const QString &Reason, const QString &Detail)
{
    return Detail.trimmed().isEmpty() ? Reason : Reason + QStringLiteral(" (%1)").arg(Detail);
}

struct TQueueState {
    bool Accepting = true;
    int State = IPP_PSTATE_IDLE;
    QString Message;
};

// The queue's state; false when the server did not answer (cupsLastError says why).
bool QueueState(http_t *Http, const QByteArray &Queue, TQueueState &State)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", Queue.constData());
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char *const wanted[] = {"printer-state", "printer-state-message",
                                         "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    ipp_t *response = cupsDoRequest(Http, request, "/");
    const bool answered = response && cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    if (answered) {
        ipp_attribute_t *accepting =
            ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        State.Accepting = !accepting || ippGetBoolean(accepting, 0);
        State.State = AttributeInteger(response, "printer-state", IPP_PSTATE_IDLE);
        State.Message = AttributeText(response, "printer-state-message");
    }
    ippDelete(response);
    return answered;
}

struct TJobState {
    int State = IPP_JSTATE_PENDING;
    QString Message;
    // Held by the server because the printer could not print it (a backend that failed),
    // not by the user's or the dialog's own hold.
    bool HeldForPrinter = false;
};

bool JobState(http_t *Http, int Job, TJobState &State)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/jobs/%d", Job);
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static const char *const wanted[] = {"job-state", "job-state-reasons",
                                         "job-printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    ipp_t *response = cupsDoRequest(Http, request, "/");
    const bool answered = response && cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    if (answered) {
        State.State = AttributeInteger(response, "job-state", IPP_JSTATE_PENDING);
        State.Message = AttributeText(response, "job-printer-state-message");
        if (ipp_attribute_t *reasons =
                ippFindAttribute(response, "job-state-reasons", IPP_TAG_ZERO))
            for (int i = 0; i < ippGetCount(reasons); ++i) {
                const char *reason = ippGetString(reasons, i, nullptr);
                if (reason && (!std::strcmp(reason, "resources-are-not-ready") ||
                               !std::strcmp(reason, "printer-stopped")))
                    State.HeldForPrinter = true;
            }
    }
    ippDelete(response);
    return answered;
}

// The threads that follow jobs; the program's end stops and joins them.
class TJobWatches {
public:
    static TJobWatches &Instance()
    {
        static TJobWatches watches;
        return watches;
    }

    ~TJobWatches()
    {
        // Before the wake-up the threads wait on goes.
        for (TWatch &watch : FThreads)
            watch.Thread.request_stop();
        FThreads.clear();
    }

    template <typename TWork> void Start(TWork Work)
    {
        std::lock_guard guard(FLock);
        // The threads of jobs followed to their end are joined: they hold their stacks
        // until then.
        FThreads.remove_if([](const TWatch &Watch) { return Watch.Done->load(); });
        auto done = std::make_shared<std::atomic_bool>(false);
        FThreads.push_back({std::jthread([done, Work = std::move(Work)](std::stop_token Stop) {
                                Work(Stop);
                                done->store(true);
                            }),
                            done});
    }

    // Waits Time unless the program ends meanwhile; false when it does.
    bool Pause(const std::stop_token &Stop, std::chrono::milliseconds Time)
    {
        std::unique_lock lock(FPauseLock);
        return !FWake.wait_for(lock, Stop, Time, [] { return false; });
    }

private:
    struct TWatch {
        std::jthread Thread;
        std::shared_ptr<std::atomic_bool> Done;
    };
    std::mutex FLock;
    std::list<TWatch> FThreads;
    std::mutex FPauseLock;
    std::condition_variable_any FWake;
};

} // namespace

QString NoQueueMessage()
{
    // A plain request to the server: the list of destinations would also wait for printers
    // announced on the network.
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", 1);
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        return Tr("Nie można połączyć się z serwerem wydruku; drukowanie niedostępne");
    return Tr("Nie wybrano drukarki; drukowanie niedostępne");
}

QString JobNotTakenMessage(const QString &PrinterName, const QString &Reason)
{
    return Tr("Drukarka %1 nie przyjęła zadania wydruku: %2")
        .arg(QString::fromUtf8(QueueName(PrinterName)), Reason);
}

void CheckQueue(const QString &PrinterName)
{
    TQueueState state;
    if (!QueueState(CUPS_HTTP_DEFAULT, QueueName(PrinterName), state))
        throw ESpoolerError(JobNotTakenMessage(PrinterName, RequestFailure()));
    if (!state.Accepting)
        throw ESpoolerError(JobNotTakenMessage(
            PrinterName, WithDetail(Tr("kolejka drukarki nie przyjmuje zadań"), state.Message)));
    if (state.State == IPP_PSTATE_STOPPED)
        throw ESpoolerError(JobNotTakenMessage(
            PrinterName, WithDetail(Tr("drukarka jest zatrzymana"), state.Message)));
}

int SpoolJob(const QString &PrinterName, const QString &Title, const QByteArray &Data,
             const char *Format, const TSpoolOptions &Options)
{
    const QByteArray name = QueueName(PrinterName);
    const QByteArray title = Title.toUtf8();

    cups_option_t *options = nullptr;
    int optionCount = 0;
    for (const auto &[key, value] : Options)
        optionCount = cupsAddOption(key.constData(), value.constData(), optionCount, &options);
    const int job =
        cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), title.constData(), optionCount, options);
    cupsFreeOptions(optionCount, options);
    if (job <= 0)
        throw ESpoolerError(JobNotTakenMessage(PrinterName, RequestFailure()));

    bool sent = false;
    QString message;
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, title.constData(), Format, 1) ==
        HTTP_STATUS_CONTINUE) {
        sent = Data.isEmpty() || cupsWriteRequestData(CUPS_HTTP_DEFAULT, Data.constData(),
                                                      size_t(Data.size())) == HTTP_STATUS_CONTINUE;
        if (!sent)
            message = RequestFailure();
        // Finished also after a failed write: that ends the request and frees the
        // connection for the cancel below.
        const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
        if (sent && status >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
            sent = false;
            message = RequestFailure();
        }
    } else {
        message = RequestFailure();
    }
    if (!sent) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
        throw ESpoolerError(JobNotTakenMessage(PrinterName, message));
    }
    return job;
}

void WatchJob(const QString &PrinterName, int Job, std::function<void(const QString &)> Failed)
{
    // The server that took the job, as this thread reaches it.
    const QByteArray server = cupsServer();
    const int port = ippPort();
    const http_encryption_t encryption = cupsEncryption();
    const QByteArray queue = QueueName(PrinterName);
    TJobWatches &watches = TJobWatches::Instance();
    watches.Start([=, &watches, Failed = std::move(Failed)](std::stop_token Stop) {
        http_t *http = nullptr;
        QString reason;
        // The program's end breaks off a connection being made, and no request waits long
        // for a server gone quiet: the end waits for this thread.
        int cancel = 0;
        const std::stop_callback breakOff(Stop, [&cancel] { cancel = 1; });
        while (!Stop.stop_requested()) {
            if (!http) {
                http = httpConnect2(server.constData(), port, nullptr, AF_UNSPEC, encryption, 1,
                                    5000, &cancel);
                if (http)
                    httpSetTimeout(http, 5.0, nullptr, nullptr);
            }
            TJobState job;
            TQueueState printer;
            // A server gone for a while keeps the job in its spool: it is asked again.
            if (http && JobState(http, Job, job) && QueueState(http, queue, printer)) {
                if (job.State == IPP_JSTATE_COMPLETED || job.State == IPP_JSTATE_CANCELED)
                    break;
                if (job.State == IPP_JSTATE_ABORTED) {
                    reason = WithDetail(Tr("serwer wydruku przerwał zadanie"),
                                        job.Message.isEmpty() ? printer.Message : job.Message);
                    break;
                }
                if (job.State == IPP_JSTATE_STOPPED || printer.State == IPP_PSTATE_STOPPED ||
                    (job.State == IPP_JSTATE_HELD && job.HeldForPrinter)) {
                    reason = WithDetail(Tr("zadanie nie zostało wydrukowane"),
                                        job.Message.isEmpty() ? printer.Message : job.Message);
                    // Told that it was not printed, the user prints again: the stopped job
                    // must not come out as well once the printer runs again.
                    cupsCancelJob2(http, queue.constData(), Job, 0);
                    break;
                }
            } else if (http) {
                httpClose(http);
                http = nullptr;
            }
            if (!watches.Pause(Stop, std::chrono::milliseconds(200)))
                break;
        }
        if (http)
            httpClose(http);
        if (reason.isEmpty() || !Failed)
            return;
        const QString text = JobNotTakenMessage(QString::fromUtf8(queue), reason);
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [Failed, text] { Failed(text); }, Qt::QueuedConnection);
    });
}
