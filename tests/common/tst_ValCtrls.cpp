// The validated number edits, driven through real key presses and focus changes in a shown
// window: what may be typed, what leaving the edit does to the text and the focus, bounds,
// increments, hexadecimal display, the float formats and the bound setters' errors.

#include "ValCtrls.h"
#include "vcl/Beep.h"
#include "vcl/SysUtils.h"

#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>
#include <climits>
#include <cmath>
#include <memory>

// Drives the integer and float edits in a shown window and compares the resulting text, error
// kind, focus and number of beeps. Each test starts from new widgets and a zero beep count made by
// init, while the beep handler is installed once for the whole run and counts into the shared
// m_beeps. A typical test sets up the edit, gives it the focus through enter, changes the text by
// keys or by setText, and then either tries to leave or calls IsValid or Value. Those calls can
// rewrite the text and set the error kind, so text and error are compared after them. The
// functions ending in _data supply rows to the test of the same name.
class tst_ValCtrls : public QObject {
    Q_OBJECT

private:
    // Owns the three edits below through Qt's parent links; their raw pointers are valid from init
    // until cleanup resets this.
    std::unique_ptr<QWidget> m_window;
    TIntegerEdit *m_int = nullptr;
    TFloatEdit *m_float = nullptr;
    QLineEdit *m_next = nullptr;
    int m_beeps = 0;

    // Gives the edit the focus with Text in it, so that Text is what it was entered with.
    void enter(TValidCustomEdit *edit, const QString &text)
    {
        // Taking the focus away first makes the later setFocus a real entry. Calling setFocus on a
        // widget that already has the focus sends no focus-in event, so no new entry text would be
        // taken.
        m_next->setFocus();
        edit->setText(text);
        edit->setFocus();
        // A failing QVERIFY returns from this helper alone: the failure is recorded, but the
        // calling test runs on.
        QVERIFY(edit->hasFocus());
    }
    void pressEnter(QWidget *w)
    {
        QTest::keyClick(w, Qt::Key_Return);
        // The move to the next control is queued behind the key.
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        SetBeepHandler([this] { ++m_beeps; });
    }
    // The handler captures this object, so it is removed before the object goes away.
    void cleanupTestCase() { SetBeepHandler(nullptr); }

    void init()
    {
        // Several tests switch the default locale to Polish. Setting it back here keeps a decimal
        // comma from leaking into the next row or test.
        QLocale::setDefault(QLocale::c());
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_int = new TIntegerEdit;
        m_float = new TFloatEdit;
        m_next = new QLineEdit;
        layout->addWidget(m_int);
        layout->addWidget(m_float);
        layout->addWidget(m_next);
        // Enter and Tab from either edit go to the plain edit.
        QWidget::setTabOrder(m_int, m_next);
        QWidget::setTabOrder(m_next, m_float);
        m_window->show();
        // Focus changes need an active window; without the wait hasFocus could still be false in
        // the tests.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // Zeroed last, so that a beep raised while the window is built and activated does not
        // count against the test.
        m_beeps = 0;
    }
    void cleanup() { m_window.reset(); }

    // The beeps column is the number of rejected characters, one beep for each.
    void typedKeys_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("beeps");
        // The letter, the blank and the plus are refused, which makes three beeps. A plus is
        // refused as a key even though integerValidation accepts it in a text that was set whole.
        QTest::newRow("decimal") << "int"
                                 << "C"
                                 << "-12a3 +"
                                 << "-123" << 3;
        // Both cases of the hexadecimal letters are kept as typed. The two g letters and the minus
        // are refused: there is no sign in hexadecimal.
        QTest::newRow("hex") << "hex"
                             << "C"
                             << "fF09g-aG"
                             << "fF09a" << 3;
        // The exponent letter cannot be typed, and the comma is refused because the decimal
        // separator in this locale is the point.
        QTest::newRow("float point") << "float"
                                     << "C"
                                     << "-1.5e,2"
                                     << "-1.52" << 2;
        // The reverse of the row above: the comma passes and the point beeps.
        QTest::newRow("float comma") << "float"
                                     << "pl_PL"
                                     << "1,5.2"
                                     << "1,52" << 1;
        // None of the three letters gets in, so the text stays empty, although floatValidation
        // shows that the same word is accepted when it is set as text.
        QTest::newRow("no letters for NAN") << "float"
                                            << "C"
                                            << "NAN"
                                            << "" << 3;
    }
    void typedKeys()
    {
        QFETCH(QString, edit);
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(int, beeps);
        // The edits already exist at this point and are still expected to follow the new
        // separator, so they must not fix it when they are constructed.
        QLocale::setDefault(QLocale(locale));
        // The cast gives both branches a common base type; without it the conditional has two
        // unrelated pointer types and does not compile.
        TValidCustomEdit *e = edit == "float" ? static_cast<TValidCustomEdit *>(m_float) : m_int;
        m_int->SetUseHex(edit == "hex");
        enter(e, QString());
        QTest::keyClicks(e, typed);
        QCOMPARE(e->text(), text);
        QCOMPARE(m_beeps, beeps);
        // Control characters pass unchecked.
        QTest::keyClick(e, Qt::Key_Backspace);
        // In the row with an empty text the length passed is -1, for which QString::left returns
        // the whole string, so empty is still expected.
        QCOMPARE(e->text(), text.left(text.size() - 1));
        QCOMPARE(m_beeps, beeps);
    }

    // A refused leave corrects the text at once, so the second Enter finds a valid 10 and goes
    // through.
    void leavingOutOfBoundsKeepsFocus()
    {
        // The value is placed inside the coming range while the bounds are still off. With them
        // on, a bound that excludes the current value raises an error, as rangeErrors shows.
        m_int->SetValue(5);
        m_int->SetMaxValue(10);
        m_int->SetMinValue(1);
        m_int->SetUseBounds(true);
        enter(m_int, QStringLiteral("5"));
        int exits = 0;
        // Counts exits, to show that a refused leave is not reported as one and that the later
        // successful leave is reported once.
        m_int->OnExit = [&](QObject *) { ++exits; };
        // Selected so that the keys replace the 5 instead of being added to it.
        m_int->selectAll();
        QTest::keyClicks(m_int, "15");
        pressEnter(m_int);
        QVERIFY(m_int->hasFocus());
        QCOMPARE(m_int->text(), QStringLiteral("10"));
        QCOMPARE(m_int->ErrorKind(), ieBounds);
        QCOMPARE(m_beeps, 1);
        QCOMPARE(exits, 0);
        // The first attempt already replaced 15 by the bound 10, so this one has nothing to
        // correct and makes no further beep.
        pressEnter(m_int);
        QVERIFY(m_next->hasFocus());
        QCOMPARE(m_beeps, 1);
        QCOMPARE(exits, 1);
        QCOMPARE(m_int->Value(), 10);
    }

    // Leaving is checked the same way for Tab, for a mouse click and for a focus change by code.
    void leavingByTabAndMouse()
    {
        enter(m_int, QStringLiteral("3"));
        // setText does not pass through the key filter, which is how a letter gets into the edit
        // at all.
        m_int->setText(QStringLiteral("x"));
        QTest::keyClick(m_int, Qt::Key_Tab);
        QVERIFY(m_int->hasFocus());
        // The text goes back to what it was on entering.
        QCOMPARE(m_int->text(), QStringLiteral("3"));
        QCOMPARE(m_int->ErrorKind(), ieConvert);
        // An empty text counts as a failed conversion until SetAllowEmpty turns that off.
        m_int->clear();
        QTest::mouseClick(m_next, Qt::LeftButton);
        QVERIFY(m_int->hasFocus());
        // The entry text outlives the first refused leave: a second failure in the same visit
        // still goes back to 3.
        QCOMPARE(m_int->text(), QStringLiteral("3"));
        QCOMPARE(m_beeps, 2);
        m_int->SetAllowEmpty(true);
        m_int->clear();
        m_next->setFocus(Qt::MouseFocusReason);
        QVERIFY(m_next->hasFocus());
        // With empty allowed, the text stays empty and is not replaced by the entry text or by a
        // zero.
        QCOMPARE(m_int->text(), QString());
    }

    void escRestoresEntryText()
    {
        m_int->SetMaxValue(10);
        m_int->SetUseBounds(true);
        enter(m_int, QStringLiteral("5"));
        // Whether these keys extend or replace the 5, the result lies above the bound of 10, so a
        // check at this moment would beep.
        QTest::keyClicks(m_int, "99");
        QTest::keyClick(m_int, Qt::Key_Escape);
        QCOMPARE(m_int->text(), QStringLiteral("5"));
        // Escape puts the entry text back without validating what it discards, hence no beep.
        QCOMPARE(m_beeps, 0);
        QTest::keyClick(m_int, Qt::Key_Tab);
        QVERIFY(m_next->hasFocus());
        QCOMPARE(m_beeps, 0);
    }

    void switchingWindowsIsNoLeaving()
    {
        enter(m_int, QStringLiteral("5"));
        // An invalid text makes any check visible: if losing the window's activation counted as
        // leaving, it would beep and put the 5 back.
        m_int->setText(QStringLiteral("x"));
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(m_beeps, 0);
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // Still the same visit: the entry text is the one from before.
        QVERIFY(m_int->hasFocus());
        // Had the return to the window counted as a new entry, the entry text would now be x and
        // Escape would bring that back instead of 5.
        QTest::keyClick(m_int, Qt::Key_Escape);
        QCOMPARE(m_int->text(), QStringLiteral("5"));
    }

    // The edit is entered with 1 in each row, so a shown 1 together with ieConvert means that the
    // entry text came back.
    void integerValidation_data()
    {
        QTest::addColumn<bool>("useBounds");
        QTest::addColumn<int>("minValue");
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<int>("increment");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("error");
        QTest::newRow("plain") << false << 0 << 0 << 0 << "42"
                               << "42" << true << int(ieNone);
        // Leading blanks and a plus are accepted and dropped from the display; the next row shows
        // that a blank at the end is not.
        QTest::newRow("blanks and sign") << false << 0 << 0 << 0 << "  +7"
                                         << "7" << true << int(ieNone);
        QTest::newRow("trailing blank") << false << 0 << 0 << 0 << "7 "
                                        << "1" << false << int(ieConvert);
        QTest::newRow("empty") << false << 0 << 0 << 0 << ""
                               << "1" << false << int(ieConvert);
        // One more than the largest int is a conversion error, not a bounds error, and it does not
        // wrap round to a negative number.
        QTest::newRow("too large") << false << 0 << 0 << 0 << "2147483648"
                                   << "1" << false << int(ieConvert);
        QTest::newRow("smallest") << false << 0 << 0 << 0 << "-2147483648"
                                  << "-2147483648" << true << int(ieNone);
        // The increment of 5 is ignored while the bounds are off; otherwise 12 would turn into 10.
        QTest::newRow("increment needs bounds") << false << 0 << 0 << 5 << "12"
                                                << "12" << true << int(ieNone);
        // A text outside the range becomes the nearer bound but still counts as invalid, here 15
        // to 10 and in the next row -5 to 1.
        QTest::newRow("above") << true << 1 << 10 << 0 << "15"
                               << "10" << false << int(ieBounds);
        QTest::newRow("below") << true << 1 << 10 << 0 << "-5"
                               << "1" << false << int(ieBounds);
        // Rounding to the increment leaves the text valid: 12 / 5 is 2.4, which rounds to 2 steps
        // and gives 10, while 13 / 5 is 2.6 and gives 15.
        QTest::newRow("12 by 5") << true << 0 << 100 << 5 << "12"
                                 << "10" << true << int(ieNone);
        QTest::newRow("13 by 5") << true << 0 << 100 << 5 << "13"
                                 << "15" << true << int(ieNone);
        // Ties go to the even number of steps: 5 / 2 is 2.5, which gives 2 steps and 4, while 7 /
        // 2 is 3.5 and gives 4 steps and 8.
        QTest::newRow("5 by 2 to even") << true << -10 << 10 << 2 << "5"
                                        << "4" << true << int(ieNone);
        QTest::newRow("7 by 2 to even") << true << -10 << 10 << 2 << "7"
                                        << "8" << true << int(ieNone);
        // The tie rule holds below zero as well: -2.5 steps become -2, so the result is -4 and not
        // -6.
        QTest::newRow("-5 by 2 to even") << true << -10 << 10 << 2 << "-5"
                                         << "-4" << true << int(ieNone);
        // 97 rounds to 100, which passes the maximum, so the result is cut to 99. That differs
        // from a text out of bounds: it is valid and does not beep.
        QTest::newRow("rounded past the bound") << true << 0 << 99 << 10 << "97"
                                                << "99" << true << int(ieNone);
        // 1073741823.5 steps round to the even 1073741824, and times 2 that is 2147483648, one
        // past INT_MAX. The product has to be limited before it is stored in an int.
        QTest::newRow("rounded past the integer range")
            << true << INT_MIN << INT_MAX << 2 << "2147483647"
            << "2147483647" << true << int(ieNone);
        // Dividing by 3 gives about -715827882.67 steps, rounded to -715827883, and times 3 that
        // is -2147483649, one below INT_MIN.
        QTest::newRow("rounded below the integer range")
            << true << INT_MIN << INT_MAX << 3 << "-2147483648"
            << "-2147483648" << true << int(ieNone);
    }
    void integerValidation()
    {
        QFETCH(bool, useBounds);
        QFETCH(int, minValue);
        QFETCH(int, maxValue);
        QFETCH(int, increment);
        QFETCH(QString, input);
        QFETCH(QString, shown);
        QFETCH(bool, valid);
        QFETCH(int, error);
        // The bounds are set before they are switched on, so their order does not matter and no
        // setter raises. The starting 1 lies inside the range of each bounded row.
        m_int->SetValue(1);
        m_int->SetMinValue(minValue);
        m_int->SetMaxValue(maxValue);
        m_int->SetUseBounds(useBounds);
        m_int->SetIncrement(increment);
        enter(m_int, QStringLiteral("1"));
        m_int->setText(input);
        // IsValid comes before the other checks because it is the call that corrects the text,
        // sets the error kind and beeps.
        QCOMPARE(m_int->IsValid(), valid);
        QCOMPARE(m_int->text(), shown);
        QCOMPARE(int(m_int->ErrorKind()), error);
        QCOMPARE(m_beeps, valid ? 0 : 1);
    }

    // The digit count is a minimum width: 255 is padded to 00FF, while 12345 keeps its five digits
    // with a width of 4.
    void hexDisplay_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("text");
        QTest::newRow("255") << 255 << 4 << "00FF";
        QTest::newRow("zero") << 0 << 4 << "0000";
        QTest::newRow("wider than digits") << 0x12345 << 4 << "12345";
        QTest::newRow("no padding") << 255 << 0 << "FF";
        // A negative number is shown as its 32-bit two's complement pattern, and reading must turn
        // those eight digits back into -1 instead of refusing them as too large.
        QTest::newRow("negative") << -1 << 4 << "FFFFFFFF";
    }
    void hexDisplay()
    {
        QFETCH(int, value);
        QFETCH(int, digits);
        QFETCH(QString, text);
        m_int->SetUseHex(true);
        m_int->SetDigitsHex(digits);
        m_int->SetValue(value);
        QCOMPARE(m_int->text(), text);
        // And the text reads back as the same number.
        QCOMPARE(m_int->Value(), value);
        QCOMPARE(m_beeps, 0);
    }

    void hexTyped()
    {
        m_int->SetUseHex(true);
        enter(m_int, QString());
        QTest::keyClicks(m_int, "ff");
        // Reading the value validates the text, and that rewrites the typed ff in capitals and
        // padded to four digits. This is why the text is compared after it.
        QCOMPARE(m_int->Value(), 255);
        QCOMPARE(m_int->text(), QStringLiteral("00FF"));
        // This is 2 to the 32nd power, the first number that no longer fits in 32 bits.
        m_int->setText(QStringLiteral("100000000"));
        QVERIFY(!m_int->IsValid());
        QCOMPARE(m_int->ErrorKind(), ieConvert);
    }

    void integerEvents()
    {
        // A value kept in tenths and shown whole, with a unit after it.
        m_int->OnGetValue = [](QObject *, int &v) { v /= 10; };
        // The inverse of OnGetValue: the number shown is turned back into the stored one.
        m_int->OnSetValue = [](QObject *, int &v) { v *= 10; };
        m_int->OnGetText = [](QObject *, QString &t) { t += QStringLiteral(" V"); };
        m_int->OnSetText = [](QObject *, QString &t) { t.remove(QStringLiteral(" V")); };
        // On the way out the value handler runs before the text handler: 50 becomes 5, which is
        // written as 5 and then gets its unit.
        m_int->SetValue(50);
        QCOMPARE(m_int->text(), QStringLiteral("5 V"));
        m_int->setText(QStringLiteral("7 V"));
        // On the way in the order is reversed: the unit is removed, 7 is converted and then
        // multiplied to 70. Without OnSetText the unit would make the conversion fail.
        QCOMPARE(m_int->Value(), 70);
        QCOMPARE(m_int->text(), QStringLiteral("7 V"));
    }

    void onValidWhenLeaving()
    {
        enter(m_int, QStringLiteral("4"));
        int calls = 0;
        // Captured by reference, so the test can let the second attempt through without installing
        // a new handler.
        bool allow = false;
        m_int->OnValid = [&](QObject *, bool &canLeave, int &v) {
            ++calls;
            canLeave = allow;
            // The value is changed whether or not leaving is allowed, which shows that the edit
            // takes over the handler's number in both cases.
            v += 1;
        };
        QVERIFY(m_int->IsValid());
        // A direct IsValid does not ask the handler; it is called when the user tries to leave.
        QCOMPARE(calls, 0);
        QTest::keyClick(m_int, Qt::Key_Tab);
        QCOMPARE(calls, 1);
        QVERIFY(m_int->hasFocus());
        QCOMPARE(m_int->ErrorKind(), ieValid);
        // The refused Tab still turned 4 into 5. The second Tab starts from that 5, which is why
        // the test ends with 6.
        QCOMPARE(m_int->text(), QStringLiteral("5"));
        allow = true;
        QTest::keyClick(m_int, Qt::Key_Tab);
        QVERIFY(m_next->hasFocus());
        QCOMPARE(m_int->text(), QStringLiteral("6"));
    }

    void onInvalidMayLetGo()
    {
        m_int->SetMaxValue(10);
        m_int->SetUseBounds(true);
        TInvalidError seen = ieNone;
        m_int->OnInvalid = [&](QObject *, TInvalidError e, bool &canLeave) {
            seen = e;
            // Permission to leave releases the focus but does not cancel the rest: the text is
            // still cut to the bound, and the beep still sounds.
            canLeave = true;
        };
        enter(m_int, QStringLiteral("3"));
        m_int->setText(QStringLiteral("15"));
        QTest::keyClick(m_int, Qt::Key_Tab);
        QVERIFY(m_next->hasFocus());
        QCOMPARE(seen, ieBounds);
        QCOMPARE(m_int->text(), QStringLiteral("10"));
        QCOMPARE(m_beeps, 1);
    }

    void valueWrites()
    {
        m_int->SetMaxValue(10);
        m_int->SetUseBounds(true);
        m_int->SetValue(7);
        // A value out of bounds given to the setter is refused whole and the old 7 stays, unlike a
        // text out of bounds, which becomes the nearest bound.
        m_int->SetValue(11);
        QCOMPARE(m_beeps, 1);
        QCOMPARE(m_int->text(), QStringLiteral("7"));
        // Reading validates: an out-of-bounds text is corrected and beeps.
        m_int->setText(QStringLiteral("12"));
        QCOMPARE(m_int->Value(), 10);
        QCOMPARE(m_beeps, 2);
        // Silences the beep but not the correction: the next reading still turns 12 into 10. The
        // float edit further down has its own setting and still beeps.
        m_int->SetBeepOnInvalid(false);
        m_int->setText(QStringLiteral("12"));
        QCOMPARE(m_int->Value(), 10);
        QCOMPARE(m_beeps, 2);

        m_float->SetMaxValue(1);
        m_float->SetUseBounds(true);
        m_float->SetValue(0.25);
        // The setter refuses NaN while bounds are on, although a NaN that comes in as text passes
        // them in floatValidation.
        m_float->SetValue(std::nan(""));
        QCOMPARE(m_beeps, 3);
        QCOMPARE(m_float->text(), QStringLiteral("0.25"));
        m_float->SetUseBounds(false);
        m_float->SetValue(std::nan(""));
        QCOMPARE(m_float->text(), QStringLiteral("NAN"));
    }

    void rangeErrors_data()
    {
        // Value 5 within [1..10]; one bound set, with the message it raises (none: empty) and
        // the bounds afterwards.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("minimum");
        QTest::addColumn<double>("bound");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("minAfter");
        QTest::addColumn<double>("maxAfter");
        // The message names the current value and the range that would have resulted, while the
        // bounds themselves stay as they were.
        QTest::newRow("int minimum")
            << "int"
            << "C" << true << 6.0 << "Przekroczenie dopuszczalnego zakresu: 5; [6..10]" << 1.0
            << 10.0;
        QTest::newRow("int maximum")
            << "int"
            << "C" << false << 4.0 << "Przekroczenie dopuszczalnego zakresu: 5; [1..4]" << 1.0
            << 10.0;
        // A bound equal to the current value is allowed, so nothing is raised and the new maximum
        // is kept.
        QTest::newRow("int maximum at value") << "int"
                                              << "C" << false << 5.0 << "" << 1.0 << 5.0;
        QTest::newRow("float minimum")
            << "float"
            << "C" << true << 5.5 << "Przekroczenie dopuszczalnego zakresu: 5; [5.5..10]" << 1.0
            << 10.0;
        // The numbers in the message follow the default locale, hence the decimal comma.
        QTest::newRow("float maximum comma")
            << "float"
            << "pl_PL" << false << 4.25 << "Przekroczenie dopuszczalnego zakresu: 5; [1..4,25]"
            << 1.0 << 10.0;
        // 5.004 is first rounded to the two decimals shown, which gives 5.00. That equals the
        // value, so the bound is accepted and stored as 5.
        QTest::newRow("float bound rounded first") << "float"
                                                   << "C" << true << 5.004 << "" << 5.0 << 10.0;
    }
    void rangeErrors()
    {
        QFETCH(QString, edit);
        QFETCH(QString, locale);
        QFETCH(bool, minimum);
        QFETCH(double, bound);
        QFETCH(QString, message);
        QFETCH(double, minAfter);
        QFETCH(double, maxAfter);
        QLocale::setDefault(QLocale(locale));
        const bool isInt = edit == "int";
        if (isInt) {
            m_int->SetMaxValue(10);
            m_int->SetMinValue(1);
            m_int->SetValue(5);
            // Switched on last, since the setters raise on an excluded value when the bounds are
            // in use.
            m_int->SetUseBounds(true);
        } else {
            m_float->SetMaxValue(10);
            m_float->SetMinValue(1);
            m_float->SetValue(5);
            m_float->SetUseBounds(true);
        }
        // Stays empty when nothing is thrown, which is what the rows without a message compare
        // with.
        QString raised;
        try {
            if (isInt)
                minimum ? m_int->SetMinValue(int(bound)) : m_int->SetMaxValue(int(bound));
            else
                minimum ? m_float->SetMinValue(bound) : m_float->SetMaxValue(bound);
        } catch (const ERangeError &e) {
            raised = e.Message;
        }
        // Read after the catch, to show that a refused bound was not stored before the error was
        // raised.
        const double minValue = isInt ? m_int->MinValue() : m_float->MinValue();
        const double maxValue = isInt ? m_int->MaxValue() : m_float->MaxValue();
        QCOMPARE(raised, message);
        QCOMPARE(minValue, minAfter);
        QCOMPARE(maxValue, maxAfter);
    }

    // With the bounds off, neither bound is compared with the value or with the other one, so even
    // a minimum above the maximum is taken.
    void boundsWithoutUseBoundsNeverRaise()
    {
        m_int->SetValue(5);
        m_int->SetMinValue(100);
        m_int->SetMaxValue(-100);
        QCOMPARE(m_int->MinValue(), 100);
        QCOMPARE(m_int->MaxValue(), -100);
    }

    // Digits limits the significant digits. Precision is the number of decimals in the fixed
    // format, and in the rows with an exponent the least number of exponent digits.
    void floatFormat_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("digits");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        const double nan = std::nan(""), inf = HUGE_VAL;
        QTest::newRow("defaults") << 1.0 / 3 << int(fvFixed) << 10 << 2 << "C"
                                  << "0.33";
        QTest::newRow("three decimals") << 0.5 << int(fvFixed) << 10 << 3 << "C"
                                        << "0.500";
        QTest::newRow("three decimals pl") << 0.5 << int(fvFixed) << 10 << 3 << "pl_PL"
                                           << "0,500";
        // 0.125 is exact in binary, so this is a true tie, and it goes away from zero, not to even
        // as the increments do.
        QTest::newRow("half away from zero") << 0.125 << int(fvFixed) << 10 << 2 << "C"
                                             << "0.13";
        // The nearest double to 2.675 lies slightly below it, so there is no tie and the result is
        // rounded down.
        QTest::newRow("binary below half") << 2.675 << int(fvFixed) << 10 << 2 << "C"
                                           << "2.67";
        QTest::newRow("carry") << -999.999 << int(fvFixed) << 10 << 2 << "C"
                               << "-1000.00";
        // A result that rounds to zero loses its minus sign.
        QTest::newRow("negative zero") << -0.001 << int(fvFixed) << 10 << 2 << "C"
                                       << "0.00";
        // Five significant digits leave 1234.6, and the third decimal place is then reached by
        // adding zeros, not by showing more of the value.
        QTest::newRow("few significant") << 1234.5678 << int(fvFixed) << 5 << 3 << "C"
                                         << "1234.600";
        // The number needs more than 10 digits before the point, so the fixed format gives way to
        // an exponent.
        QTest::newRow("too wide for fixed") << 1e20 << int(fvFixed) << 10 << 2 << "C"
                                            << "1E20";
        QTest::newRow("general") << 1234.5678 << int(fvGeneral) << 10 << 2 << "C"
                                 << "1234.5678";
        QTest::newRow("general small") << 0.00012 << int(fvGeneral) << 10 << 0 << "C"
                                       << "0.00012";
        QTest::newRow("general tiny") << 1.5e-7 << int(fvGeneral) << 10 << 2 << "pl_PL"
                                      << "1,5E-07";
        QTest::newRow("general large") << 1.25e20 << int(fvGeneral) << 10 << 0 << "C"
                                       << "1.25E20";
        QTest::newRow("general zero") << 0.0 << int(fvGeneral) << 10 << 2 << "C"
                                      << "0";
        // 1.2345 cut to four digits is a tie that goes up to 1.235. This format writes the plus
        // sign of the exponent, which the general format leaves out.
        QTest::newRow("exponent") << 1234.5 << int(fvExponent) << 4 << 2 << "C"
                                  << "1.235E+03";
        QTest::newRow("exponent negative") << -0.012345 << int(fvExponent) << 3 << 0 << "C"
                                           << "-1.23E-2";
        QTest::newRow("exponent zero") << 0.0 << int(fvExponent) << 4 << 2 << "C"
                                       << "0.000E+00";
        QTest::newRow("nan") << nan << int(fvFixed) << 10 << 2 << "C"
                             << "NAN";
        QTest::newRow("inf") << inf << int(fvGeneral) << 10 << 2 << "C"
                             << "INF";
        QTest::newRow("-inf") << -inf << int(fvExponent) << 10 << 2 << "C"
                              << "-INF";
    }
    void floatFormat()
    {
        QFETCH(double, value);
        QFETCH(int, format);
        QFETCH(int, digits);
        QFETCH(int, precision);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        // The locale and the format settings come before SetValue, so that the value is rounded
        // and written under the row's own settings.
        QLocale::setDefault(QLocale(locale));
        m_float->SetFormat(TFloatView(format));
        m_float->SetDigits(digits);
        m_float->SetPrecision(precision);
        m_float->SetValue(value);
        QCOMPARE(m_float->text(), text);
        // The stored value is the one shown.
        const double stored = m_float->Value();
        // NaN does not compare equal to itself, so it needs its own check. For other values a
        // second rounding must change nothing.
        if (std::isnan(value))
            QVERIFY(std::isnan(stored));
        else
            QCOMPARE(m_float->RoundThroughFormat(stored), stored);
    }

    void floatValidation_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("useBounds");
        QTest::addColumn<double>("maxValue");
        QTest::addColumn<double>("increment");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("error");
        QTest::newRow("point") << "C" << false << 10.0 << 0.0 << "1.5"
                               << "1.50" << true << int(ieNone);
        QTest::newRow("comma") << "pl_PL" << false << 10.0 << 0.0 << "1,5"
                               << "1,50" << true << int(ieNone);
        // The point is not taken as a substitute for the comma. The conversion fails and the entry
        // text returns, written with a comma.
        QTest::newRow("point in pl") << "pl_PL" << false << 10.0 << 0.0 << "1.5"
                                     << "7,00" << false << int(ieConvert);
        QTest::newRow("blanks, exponent") << "C" << false << 10.0 << 0.0 << " 2.5E+1 "
                                          << "25.00" << true << int(ieNone);
        QTest::newRow("two points") << "C" << false << 10.0 << 0.0 << "1.5.2"
                                    << "7.00" << false << int(ieConvert);
        QTest::newRow("point alone") << "C" << false << 10.0 << 0.0 << "."
                                     << "7.00" << false << int(ieConvert);
        QTest::newRow("empty") << "C" << false << 10.0 << 0.0 << ""
                               << "7.00" << false << int(ieConvert);
        // Too large for a double is a conversion error, while in the next row too small quietly
        // becomes zero and stays valid.
        QTest::newRow("overflow") << "C" << false << 10.0 << 0.0 << "1e400"
                                  << "7.00" << false << int(ieConvert);
        QTest::newRow("underflow") << "C" << false << 10.0 << 0.0 << "1e-400"
                                   << "0.00" << true << int(ieNone);
        QTest::newRow("nan") << "C" << false << 10.0 << 0.0 << "nan"
                             << "NAN" << true << int(ieNone);
        // NaN passes the bounds, and its sign is dropped in the display. The infinities in the
        // next rows are cut to the bounds.
        QTest::newRow("-NaN bounded") << "C" << true << 10.0 << 0.0 << "-NaN"
                                      << "NAN" << true << int(ieNone);
        QTest::newRow("inf bounded") << "C" << true << 10.0 << 0.0 << "Inf"
                                     << "10.00" << false << int(ieBounds);
        // The minimum is not set by the test, so the 0.00 is the edit's default lower bound.
        QTest::newRow("-inf bounded") << "C" << true << 10.0 << 0.0 << "-INF"
                                      << "0.00" << false << int(ieBounds);
        // 12.5 / 5 is 2.5 steps, a tie that goes to the even 2 and gives 10; 17.5 / 5 is 3.5 and
        // goes to 4, which gives 20.
        QTest::newRow("12.5 by 5 to even") << "C" << true << 100.0 << 5.0 << "12.5"
                                           << "10.00" << true << int(ieNone);
        QTest::newRow("13 by 5") << "C" << true << 100.0 << 5.0 << "13"
                                 << "15.00" << true << int(ieNone);
        QTest::newRow("17.5 by 5 to even") << "C" << true << 100.0 << 5.0 << "17.5"
                                           << "20.00" << true << int(ieNone);
        // 10 / 6 is about 1.67, so 2 steps would give 12, which is cut back to the maximum of 10
        // without counting as an error.
        QTest::newRow("rounded past the bound") << "C" << true << 10.0 << 6.0 << "10"
                                                << "10.00" << true << int(ieNone);
    }
    void floatValidation()
    {
        QFETCH(QString, locale);
        QFETCH(bool, useBounds);
        QFETCH(double, maxValue);
        QFETCH(double, increment);
        QFETCH(QString, input);
        QFETCH(QString, shown);
        QFETCH(bool, valid);
        QFETCH(int, error);
        QLocale::setDefault(QLocale(locale));
        m_float->SetValue(7);
        m_float->SetMaxValue(maxValue);
        m_float->SetUseBounds(useBounds);
        m_float->SetIncrement(increment);
        // Entered with the edit's own text, so the text restored after a failure has the row's
        // decimal separator.
        enter(m_float, m_float->text());
        m_float->setText(input);
        QCOMPARE(m_float->IsValid(), valid);
        QCOMPARE(m_float->text(), shown);
        QCOMPARE(int(m_float->ErrorKind()), error);
    }

    void floatKeepsTypedDigits()
    {
        // Only a handler's result is rounded through the display format; a typed value
        // is kept as typed (the display rounds it).
        enter(m_float, QString());
        m_float->setText(QStringLiteral("1.234"));
        QCOMPARE(m_float->Value(), 1.234);
        QCOMPARE(m_float->text(), QStringLiteral("1.23"));
        m_float->OnSetValue = [](QObject *, double &v) { v *= 2; };
        m_float->setText(QStringLiteral("1.234"));
        // 1.234 doubled is 2.468, and as a handler's result it is rounded to the two decimals
        // shown.
        QCOMPARE(m_float->Value(), 2.47);
    }

    void changeEvent()
    {
        int changes = 0;
        m_int->OnChange = [&](QObject *) { ++changes; };
        m_int->SetValue(3);
        QCOMPARE(changes, 1);
        // Writing the same value leaves the text as it was, so no change is reported.
        m_int->SetValue(3);
        QCOMPARE(changes, 1);
        enter(m_int, m_int->text());
        QTest::keyClicks(m_int, "4");
        // One more than before: entering with the same text added nothing, the single typed key
        // did.
        QCOMPARE(changes, 2);
    }
};

QTEST_MAIN(tst_ValCtrls)
#include "tst_ValCtrls.moc"
