#ifndef AUDIOTESTMAIN_H
#define AUDIOTESTMAIN_H

#include <QApplication>
#include <QTest>

// Qt's PulseAudio plugin can trip a libpulse assertion ("pa_pdispatch_run")
// while it tears itself down at exit, after every test has run and the
// verdict is in. Tests that use the sound server end their process here,
// before that teardown: leaks are checked first where the leak checker is
// built in, with everything still alive counted as reachable.
[[noreturn]] void EndBeforeAudioTeardown(int result);

#define KORVEL_AUDIO_TEST_MAIN(TestObject)                                                         \
    int main(int argc, char* argv[])                                                               \
    {                                                                                              \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        EndBeforeAudioTeardown(QTest::qExec(&test, argc, argv));                                   \
    }

#endif
