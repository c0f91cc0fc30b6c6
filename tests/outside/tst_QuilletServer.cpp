/*
 * Opens the server's dialogs through their CoXxx::Create()->Execute calls and compares the texts
 * on screen, the buttons and the values handed back. A test first gives OnModal a handler and then
 * makes the call, which keeps control until the box is closed; the handler inspects the open box
 * and closes it, and the checks on the answer follow the call. The _data functions supply the rows
 * that their tests read with QFETCH. The tests share m_window as parent, and initTestCase has to
 * register the server and show that window before the first box is created. titleFits goes through
 * RunQuilletBox, which picks a box by its name.
 */
#include "quillet/QuilletServer.h"

#include "Quillet_TLB.h"

#include "CommonNetUnit.h"
#include "desktop/MessageBoxFlags.h"
#include "support/ModalDialog.h"
#include "support/QuilletBoxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

// Every dialog is shown once for real (offscreen) and saved as a picture under
// build/tests/images for a reviewer to look at; the tests check only what a user relies on:
// texts, buttons and the answer each button gives.

namespace {

// Takes the text by value because remove() changes it in place, so the caller's text stays as it
// was. Dropping the mnemonic marks lets the tests name a button as the user reads it: "&Tak" and
// "T&ak" both become "Tak".
QString PlainText(QString text)
{
    return text.remove(u'&');
}

// Lists the captions in the order findChildren meets the buttons, and the tests compare whole
// lists, so a change in the order of creation fails them as a wrong caption does. Hidden buttons
// are left out.
QStringList ButtonTexts(QWidget *dialog)
{
    QStringList texts;
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->isVisible())
            texts << PlainText(button->text());
    return texts;
}

// Gives the first button whose caption matches without its mnemonic mark, whether it is visible or
// not, and null when none does.
QPushButton *Button(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (PlainText(button->text()) == text)
            return button;
    return nullptr;
}

// A label that is missing, hidden or blank gives the same empty string, so comparing with
// QString() means "the user sees no text here", as dialBox does for the time without a connection.
QString LabelText(QWidget *dialog, const QString &name)
{
    auto *label = dialog->findChild<QLabel *>(name);
    return label && label->isVisible() ? label->text() : QString();
}

void SavePicture(QWidget *dialog, const QString &name)
{
    const QString folder = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
    // mkpath also succeeds when the folder is already there; save() does not create folders, so
    // this has to come first.
    QDir().mkpath(folder);
    // The format follows from the .png suffix, and an older picture of the same name is replaced.
    // A failed check returns from this helper alone, and the calling handler goes on.
    QVERIFY(dialog->grab().save(folder + u'/' + name + QStringLiteral(".png")));
}

// Clicks the button with that text, or presses Escape when the text is empty.
void Answer(QDialog *dialog, const QString &button)
{
    if (button.isEmpty()) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        return;
    }
    QPushButton *target = Button(dialog, button);
    // Stops here when no button has that caption, so the click below never goes through a null
    // pointer; the caption is the failure message.
    QVERIFY2(target, qPrintable(button));
    target->click();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase ahead of the
// others, and calls a name_data slot before the slot it feeds. The two names must match, or the
// test gets no rows.
class TestQuilletServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void messageBox_data();
    void messageBox();
    void infoBoxShowsRowsAndColumns();
    void loginDialog_data();
    void loginDialog();
    void aboutBoxShowsVersion();
    void optionsDialogWritesLanguage();
    void dialBox_data();
    void dialBox();
    void synchroBox_data();
    void synchroBox();
    void updateCheckReturns();
    void titleFits_data();
    void titleFits();

private:
    // Parent handed to the boxes. As a member of the test object it is built after the
    // QApplication that QTEST_MAIN creates, which a widget needs.
    QWidget m_window;
};

// A failed check in here makes Qt Test skip the test functions, so no box is opened over a window
// that never appeared.
void TestQuilletServer::initTestCase()
{
    RegisterQuilletServer();
    m_window.resize(400, 300);
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
}

// A row holds the flags, the captions expected in order, the default button, the button to press
// and the answer expected. Pressing a button other than the default, as in "35 No", shows that the
// answer comes from the click.
void TestQuilletServer::messageBox_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<QString>("press"); // empty: Escape
    QTest::addColumn<int>("result");

    const QStringList ok{QStringLiteral("OK")};
    const QStringList yesNo{QStringLiteral("Tak"), QStringLiteral("Nie")};
    const QStringList yesNoCancel = yesNo + QStringList{QStringLiteral("Anuluj")};
    QTest::newRow("16 stop") << 16 << ok << "OK"
                             << "OK" << IDOK;
    // With OK as its single button the box still closes on Escape and answers IDOK; the "35
    // Escape" row has a Cancel button and answers IDCANCEL.
    QTest::newRow("48 exclamation") << 48 << ok << "OK"
                                    << "" << IDOK;
    QTest::newRow("64 information") << 64 << ok << "OK"
                                    << "OK" << IDOK;
    QTest::newRow("35 No") << 35 << yesNoCancel << "Tak"
                           << "Nie" << IDNO;
    QTest::newRow("35 Escape") << 35 << yesNoCancel << "Tak"
                               << "" << IDCANCEL;
    QTest::newRow("36 Yes") << 36 << yesNo << "Tak"
                            << "Tak" << IDYES;
    // 308 is 256 + 48 + 4: Yes and No with the exclamation icon and the second button as default,
    // hence "Nie" here where 36 has "Tak".
    QTest::newRow("308 Yes") << 308 << yesNo << "Nie"
                             << "Tak" << IDYES;
    QTest::newRow("308 No") << 308 << yesNo << "Nie"
                            << "Nie" << IDNO;
}

void TestQuilletServer::messageBox()
{
    QFETCH(int, flags);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(QString, press);
    QFETCH(int, result);

    const QString text = QStringLiteral(u"Zapisać zmiany w konfiguracji sieci?");
    OnModal([&](QDialog *dialog) {
        // The name carries the flags alone, so the two rows with 35 write the same
        // message_box_35.png and the later one stays; the same goes for 308.
        SavePicture(dialog, QStringLiteral("message_box_%1").arg(flags));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Orvix"));
        QCOMPARE(LabelText(dialog, QStringLiteral("text")), text);
        QCOMPARE(ButtonTexts(dialog), buttons);
        QVERIFY(Button(dialog, defaultButton)->isDefault());
        Answer(dialog, press);
    });
    // Zero is none of the answers expected in the rows, so a call that leaves the variable
    // untouched fails the comparison.
    int answer = 0;
    CoMessageBox::Create()->Execute(text, QStringLiteral("Orvix"), flags, &m_window, answer);
    QCOMPARE(answer, result);
}

void TestQuilletServer::infoBoxShowsRowsAndColumns()
{
    // A Yes/No box cannot be escaped: the user has to choose.
    OnModal([&](QDialog *dialog) {
        SavePicture(dialog, QStringLiteral("info_box"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("WARNING"));
        QCOMPARE(LabelText(dialog, QStringLiteral("text")),
                 QStringLiteral("Incorrect version of resource files, continue ?"));
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("list"));
        QVERIFY(list);
        QCOMPARE(list->columnCount(), 3);
        QCOMPARE(list->headerItem()->text(2), QStringLiteral("Required version"));
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("maldren.DEU"));
        QCOMPARE(list->topLevelItem(1)->text(1), QString());
        QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("1.0.0.0"));
        QCOMPARE(ButtonTexts(dialog), (QStringList{QStringLiteral("Tak"), QStringLiteral("Nie")}));
        // The key is handled before keyClick returns, so the next line can tell at once whether
        // the box is still open.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        Answer(dialog, QStringLiteral("Nie"));
    });
    int answer = 0;
    // Rows end with "\r\n" and columns are parted by the '|' passed further on. The line end after
    // the last row must not add an empty third row, which the count of 2 checks. The flags 52 are
    // 48 + 4, a Yes/No box with the exclamation icon.
    CoInfoBox::Create()->Execute(
        QStringLiteral("maldren.DEU|0.9.0.0|1.0.0.0\r\nportiva.DEU||1.0.0.0\r\n"),
        QStringLiteral("File name|Version|Required version"), QStringLiteral("WARNING"),
        QStringLiteral("Incorrect version of resource files, continue ?"), 52, '|', &m_window,
        answer);
    QCOMPARE(answer, IDNO);
}

void TestQuilletServer::loginDialog_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("tickRemember");
    QTest::newRow("confirmed") << true << true;
    // The password is typed and the box ticked here too, so the test shows that cancelling
    // discards both.
    QTest::newRow("cancelled") << false << true;
}

void TestQuilletServer::loginDialog()
{
    QFETCH(bool, confirm);
    QFETCH(bool, tickRemember);
    const QString secret = QStringLiteral("90210");
    OnModal([&](QDialog *dialog) {
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("password"));
        auto *remember = dialog->findChild<QCheckBox *>(QStringLiteral("remember"));
        QVERIFY(edit && remember);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(remember->isVisible());
        QVERIFY(!remember->isChecked());
        QTest::keyClicks(edit, secret);
        if (tickRemember)
            remember->click();
        // Saved after the typing, so the picture shows the filled field with its characters masked
        // by the Password echo mode.
        if (confirm)
            SavePicture(dialog, QStringLiteral("login_dialog"));
        QCOMPARE(LabelText(dialog, QStringLiteral("prompt")),
                 QStringLiteral("Operacja zapisu danych identyfikacyjnych chroniona\njest "
                                u"hasłem numerycznym zakodowanym w urządzeniu"));
        QCOMPARE(ButtonTexts(dialog),
                 (QStringList{QStringLiteral("OK"), QStringLiteral("Anuluj")}));
        Answer(dialog, confirm ? QStringLiteral("OK") : QStringLiteral("Anuluj"));
    });
    QString password;
    // Both start as WordFalse, so the confirmed row passes only if the call itself sets them to
    // WordTrue.
    WordBool remember = WordFalse;
    WordBool result = WordFalse;
    CoLoginDialogExt::Create()->Execute(
        QStringLiteral(u"Zabezpieczenie 1; Weryfikacja uprawnień"),
        QStringLiteral("Operacja zapisu danych identyfikacyjnych chroniona\njest "
                       u"hasłem numerycznym zakodowanym w urządzeniu"),
        password, WordTrue, remember, &m_window, result);
    QCOMPARE(result, confirm ? WordTrue : WordFalse);
    QCOMPARE(password, confirm ? secret : QString());
    // The tick counts only together with OK: the cancelled row ticks the box and still expects
    // WordFalse.
    QCOMPARE(remember, confirm && tickRemember ? WordTrue : WordFalse);
    // The dialog and its edit are gone: no widget holds the password any more.
    for (QLineEdit *edit : m_window.findChildren<QLineEdit *>())
        QVERIFY(!edit->text().contains(secret));
    // allWidgets() also reaches edits that are not below m_window, such as those in a window
    // without a parent. An edit that still exists passes if its text no longer holds the password.
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            QVERIFY(!edit->text().contains(secret));
}

void TestQuilletServer::aboutBoxShowsVersion()
{
    OnModal([&](QDialog *dialog) {
        SavePicture(dialog, QStringLiteral("about_box"));
        QCOMPARE(LabelText(dialog, QStringLiteral("product")), QStringLiteral("Orvix"));
        QCOMPARE(LabelText(dialog, QStringLiteral("version")), QStringLiteral("Wersja: 3.1.4.1"));
        QCOMPARE(LabelText(dialog, QStringLiteral("description")),
                 QStringLiteral(u"Próba okien dialogowych"));
        QCOMPARE(ButtonTexts(dialog), QStringList{QStringLiteral("OK")});
        Answer(dialog, QStringLiteral("OK"));
    });
    // The parent is the sole argument, so the product, version and description checked above come
    // from outside this test, and a change to them there has to be followed here.
    CoAboutIntf::Create()->Execute(&m_window);
}

void TestQuilletServer::optionsDialogWritesLanguage()
{
    // Sets a known start that differs from the end: 1033 must show as "angielski", and choosing
    // "polski" must leave 1045. Without it the result would depend on what an earlier run had
    // stored.
    QVERIFY(RegWriteInteger(OrvixRegistryKey, QStringLiteral("Locale"), 1033));
    OnModal([&](QDialog *dialog) {
        SavePicture(dialog, QStringLiteral("options_dialog"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Opcje - Orvix"));
        auto *language = dialog->findChild<QComboBox *>(QStringLiteral("language"));
        QVERIFY(language);
        // The setting's language stays choosable without its resource file.
        QCOMPARE(language->currentText(), QStringLiteral("angielski"));
        const int polish = language->findText(QStringLiteral("polski"));
        // findText gives -1 when the entry is missing, and setCurrentIndex(-1) would clear the
        // choice instead of failing.
        QVERIFY(polish >= 0);
        language->setCurrentIndex(polish);
        Answer(dialog, QStringLiteral("OK"));
    });
    CoOptionIntf::Create()->Execute(&m_window, QStringLiteral("Orvix"));
    int locale = 0;
    // Reads the value back from the registry after the dialog has closed, since Execute returns no
    // answer to compare.
    QVERIFY(RegReadInteger(OrvixRegistryKey, QStringLiteral("Locale"), locale));
    QCOMPARE(locale, 1045);
}

void TestQuilletServer::dialBox_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");
    QTest::newRow("connected, OK") << true << "OK" << IDOK;
    QTest::newRow("not connected, cancelled") << false << "Anuluj" << IDCANCEL;
    // Escape has to answer as "Anuluj" does, with IDCANCEL.
    QTest::newRow("Escape") << false << "" << IDCANCEL;
}

void TestQuilletServer::dialBox()
{
    QFETCH(bool, connected);
    QFETCH(QString, press);
    QFETCH(int, result);
    OnModal([&](QDialog *dialog) {
        if (connected)
            SavePicture(dialog, QStringLiteral("dial_box"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral(u"Orvix; Połączenie modemowe"));
        QCOMPARE(LabelText(dialog, QStringLiteral("number")), QStringLiteral("0221234567"));
        QCOMPARE(LabelText(dialog, QStringLiteral("channel")), QStringLiteral("otwarty"));
        QCOMPARE(LabelText(dialog, QStringLiteral("modem")),
                 connected ? QStringLiteral(u"połączony") : QStringLiteral(u"rozłączony"));
        // The same duration is passed in both cases, but without a connection no time may be seen.
        QCOMPARE(LabelText(dialog, QStringLiteral("time")),
                 connected ? QStringLiteral("01:02:03") : QString());
        QCOMPARE(ButtonTexts(dialog),
                 (QStringList{QStringLiteral("OK"), QStringLiteral("Anuluj")}));
        Answer(dialog, press);
    });
    int answer = 0;
    // The duration is in milliseconds: 3723000 is 3723 seconds, or 3600 + 120 + 3, shown as
    // 01:02:03. The WordTrue before the connection state stays the same in all rows, as does the
    // channel text "otwarty".
    CoDialBox::Create()->Execute(QStringLiteral(u"Orvix; Połączenie modemowe"),
                                 QStringLiteral("0221234567"), WordTrue,
                                 connected ? WordTrue : WordFalse, 3723000, &m_window, answer);
    QCOMPARE(answer, result);
}

void TestQuilletServer::synchroBox_data()
{
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << "OK" << IDOK;
    QTest::newRow("cancelled") << "Anuluj" << IDCANCEL;
}

void TestQuilletServer::synchroBox()
{
    QFETCH(QString, press);
    QFETCH(int, result);
    OnModal([&](QDialog *dialog) {
        if (result == IDOK)
            SavePicture(dialog, QStringLiteral("synchro_box"));
        // Looks only for the station name from the call, set in quotes, so the wording around it
        // may change freely.
        QVERIFY(LabelText(dialog, QStringLiteral("text")).contains(QStringLiteral("\"Stacja 1\"")));
        QCOMPARE(ButtonTexts(dialog),
                 (QStringList{QStringLiteral("OK"), QStringLiteral("Anuluj")}));
        Answer(dialog, press);
    });
    int answer = 0;
    CoSynchroBox::Create()->Execute(QStringLiteral("Stacja 1"), &m_window, answer);
    QCOMPARE(answer, result);
}

// No handler is set up, because the call has to come back by itself; a modal box opened here would
// wait with nobody to answer it.
void TestQuilletServer::updateCheckReturns()
{
    CoCheckUpdate::Create()->Execute(0);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestQuilletServer::titleFits_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("title");
    const QString list = QStringLiteral(u"Orvix; Lista urządzeń");
    QTest::newRow("message box, short text") << "message" << list;
    QTest::newRow("message box, long title")
        << "message" << QStringLiteral(u"Orvix; Ustawienia komunikacji; Usuwanie połączenia");
    QTest::newRow("information box") << "info" << QStringLiteral(u"Informacja o urządzeniach");
    QTest::newRow("password prompt") << "login"
                                     << QStringLiteral(u"Zabezpieczenie pola zasilającego "
                                                       u"nr 1; Weryfikacja uprawnień");
    // The about and synchronisation boxes take no title in their Execute calls, so the row leaves
    // it empty and the test measures the title the box gives itself.
    QTest::newRow("about box") << "about" << QString();
    QTest::newRow("options") << "options" << list;
    QTest::newRow("dial box") << "dial"
                              << QStringLiteral(u"Orvix; Połączenie modemowe z "
                                                u"rozdzielnią");
    QTest::newRow("time synchronisation") << "synchro" << QString();
}

void TestQuilletServer::titleFits()
{
    QFETCH(QString, box);
    QFETCH(QString, title);
    // If the handler never ran, both widths would stay 0 and 0 >= 0 would pass; the check that
    // shown is not empty catches that case.
    int width = 0, needed = 0;
    QString shown;
    OnModal([&](QDialog *dialog) {
        // The bold face of the box's font, with an icon and three buttons beside it, each as
        // wide as a title bar is high (the text's height and a few pixels around it), as the
        // window manager's bar shows a title.
        QFont font = dialog->font();
        font.setBold(true);
        const QFontMetrics metrics(font);
        shown = dialog->windowTitle();
        // The 4 counts the icon and the three buttons. With a text height of 15 px they take 4 *
        // (15 + 8) = 92 px, so a title 200 px wide needs a frame of at least 292 px.
        needed = metrics.horizontalAdvance(shown) + 4 * (metrics.height() + 8);
        width = dialog->frameGeometry().width();
        // The length of the title keeps the pictures of the two message rows apart: the 21
        // characters of the short one give message_box_title_21.png.
        if (box == QLatin1String("message"))
            SavePicture(dialog, QStringLiteral("message_box_title_%1").arg(title.size()));
        // Closes any of the boxes without knowing its buttons, even a Yes/No box that ignores
        // Escape. The answer does not matter here.
        dialog->done(IDCANCEL);
    });
    RunQuilletBox(box, title, &m_window);
    QVERIFY(!shown.isEmpty());
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("\"%1\": %2 px wide, the title needs %3")
                                             .arg(shown)
                                             .arg(width)
                                             .arg(needed)));
}

// The moc file is included below because the Q_OBJECT class is defined in this source and not in a
// header; without it the class's meta-object code would be missing at link time.
QTEST_MAIN(TestQuilletServer)
#include "tst_QuilletServer.moc"
