#pragma once
// The exception classes that the system's code raises and catches by kind, as the
// desktop class library of the original platform names them.

#include <QString>
#include <exception>


// Base of every error the system raises on purpose: carries the text shown to the user.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : Message(std::move(message)), m_utf8(Message.toUtf8()) {}
    ~Exception() override = default;

    const char *what() const noexcept override { return m_utf8.constData(); }
    // The class name as the unhandled-exception log records it.
    virtual QString ClassName() const { return QStringLiteral("Exception"); }

    QString Message;

private:
    QByteArray m_utf8;
};

#define ORVIX_EXCEPTION_CLASS(Name, Base)                                                          \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        QString ClassName() const override { return QStringLiteral(#Name); }                      \
    };

// The silent abort: callers end what they were doing and show nothing.
ORVIX_EXCEPTION_CLASS(EAbort, Exception)
ORVIX_EXCEPTION_CLASS(EConvertError, Exception)
ORVIX_EXCEPTION_CLASS(ERangeError, Exception)
ORVIX_EXCEPTION_CLASS(EInOutError, Exception)
ORVIX_EXCEPTION_CLASS(EFOpenError, EInOutError)
ORVIX_EXCEPTION_CLASS(EFCreateError, EInOutError)
ORVIX_EXCEPTION_CLASS(EWriteError, EInOutError)
ORVIX_EXCEPTION_CLASS(EReadError, EInOutError)

// Raises the silent abort.
[[noreturn]] inline void Abort() { throw EAbort(QStringLiteral("Operation aborted")); }

