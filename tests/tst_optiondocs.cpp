/*
 * Reads the program's options from three texts, the output of --help, the man page and the README,
 * and checks that they agree. Three parsers, one for each layout, turn their text into the same
 * map from option name to value name and default, so the comparison needs no knowledge of the
 * layouts. initTestCase, which Qt Test runs first, starts the program once and stores its map in
 * Help; the later tests read Help and don't change it.
 */
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {
// An option as one text shows it: its value's name and its default, empty
// for none.
struct Shown
{
    QString ValueName;
    QString Default;
};
using Options = QMap<QString, Shown>;

// A name has to follow the start of the text, white space, a comma or a backtick, so the hyphen
// inside a word such as "time-out" starts no match. "-h, --help" gives "-h" and "--help".
const QRegularExpression Names(QStringLiteral("(?:^|[\\s,`])(--?[a-z][a-z-]*)"));
// "(default: 0 (off))": one level of parentheses inside.
const QRegularExpression Default(QStringLiteral("default: ((?:[^()]|\\([^()]*\\))*)\\)"));

QStringList AllNames(const QString& text)
{
    QStringList names;
    auto match = Names.globalMatch(text);
    while (match.hasNext())
        names << match.next().captured(1);
    return names;
}

void Add(Options* options, const QString& names, const Shown& shown)
{
    // Each alias gets an entry of its own. insert() replaces, so a name that turns up twice keeps
    // its last value.
    for (const QString& name : AllNames(names))
        options->insert(name, shown);
}

QString DefaultIn(const QString& text)
{
    // simplified() turns line breaks and runs of spaces into one space, so a default wrapped over
    // two lines still matches. Without a match the result is empty, which stands for no default.
    return Default.match(text.simplified()).captured(1);
}

// QCommandLineParser's layout: two spaces, the names, at least two spaces,
// the description, wrapped under itself.
Options FromHelp(const QString& help)
{
    // Exactly two spaces before the dash tell an option from a wrapped description, even one whose
    // text begins with a dash. The description may be absent.
    const QRegularExpression first(QStringLiteral("^  (-\\S.*?)(?: {2,}(\\S.*))?$"));
    const QRegularExpression valueName(QStringLiteral("<(\\S+)>"));
    Options options;
    QString names;
    QString description;
    // An option is complete once the next one starts or the text ends, hence the second call after
    // the loop. Before the first option, names is empty and nothing is added.
    const auto flush = [&] {
        if (!names.isEmpty())
            Add(&options, names, {valueName.match(names).captured(1), DefaultIn(description)});
    };
    for (const QString& line : help.split('\n')) {
        const auto match = first.match(line);
        if (match.hasMatch()) {
            flush();
            names = match.captured(1);
            description = match.captured(2);
        } else if (line.startsWith("    ")) {
            description += ' ' + line.trimmed();
        }
    }
    flush();
    return options;
}

// roff as the man page writes it: font macros, escaped minus signs.
QString Plain(QString line)
{
    line.replace("\\-", "-").replace("\\(en", "-");
    if (!line.startsWith('.'))
        return line;
    // A two-letter font macro loses its spaces, ".BR a b" becoming "ab", while ".B a b" stays "a
    // b".
    const QString macro = line.section(' ', 0, 0);
    QString arguments = line.section(' ', 1).remove('"');
    // Alternating fonts join their arguments.
    if (macro.size() == 3)
        arguments.remove(' ');
    return arguments;
}

Options FromManPage(const QString& page)
{
    const int start = page.indexOf("\n.SH OPTIONS");
    const QStringList lines = page.mid(start + 1).section("\n.SH ", 0, 0).split('\n');
    Options options;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i) != ".TP" || i + 1 >= lines.size())
            continue;
        const QString tag = lines.at(i + 1);
        QString body;
        for (int j = i + 2; j < lines.size() && lines.at(j) != ".TP"; ++j)
            body += ' ' + Plain(lines.at(j));
        // The value's name is the quoted part of the tag. Splitting before Plain() keeps it from
        // being joined to the option: .BI \-\-abc " n" gives "--abc" and "n", not "--abcn".
        const QStringList words = tag.split('"');
        Add(&options, Plain(words.first()),
            {words.size() > 1 ? words.at(1).trimmed() : QString(), DefaultIn(body)});
    }
    return options;
}

// Every table with the columns "option" and "default".
Options FromReadme(const QString& readme)
{
    Options options;
    // -1 means that the next table line is a header. 1000 marks a table without the two columns:
    // it exceeds the number of cells, so the table's rows are skipped until a line outside it
    // resets both.
    int optionColumn = -1;
    int defaultColumn = -1;
    for (const QString& line : readme.split('\n')) {
        if (!line.startsWith('|')) {
            optionColumn = defaultColumn = -1;
            continue;
        }
        const QStringList cells = line.split('|');
        if (optionColumn < 0) {
            const QStringList header = line.split('|').replaceInStrings(" ", "");
            optionColumn = header.indexOf("option");
            defaultColumn = header.indexOf("default");
            if (optionColumn < 0 || defaultColumn < 0)
                optionColumn = defaultColumn = 1000;
            continue;
        }
        if (optionColumn >= cells.size() || line.startsWith("|---"))
            continue;
        const QString option = cells.at(optionColumn).trimmed();
        QString shown = cells.at(defaultColumn).trimmed();
        shown.remove('`');
        // The first code span holds the option and its value's name: `--abc n` gives "n". The
        // names themselves come from the whole cell.
        const QStringList words = option.section('`', 1, 1).split(' ');
        Add(&options, option, {words.size() > 1 ? words.at(1) : QString(), shown});
    }
    return options;
}

QString Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

// What the operator reads about the options, in --help, the man page and
// the README, is what the program takes.
class TestOptionDocs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameOptions_data();
    void sameOptions();
    void helpShowsTheFolderInUse();

private:
    Options Help;
};

void TestOptionDocs::initTestCase()
{
    QProcess program;
    program.start(KORVELFM_PATH, {"--help"});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    Help = FromHelp(QString::fromLocal8Bit(program.readAllStandardOutput()));
    // Guards against a help text that ran but was not understood.
    QVERIFY(Help.contains("--tx-timeout"));
}

void TestOptionDocs::sameOptions_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("man page") << KORVEL_SOURCE_DIR "/dist/korvelfm.1";
    QTest::newRow("README") << KORVEL_SOURCE_DIR "/README.md";
}

void TestOptionDocs::sameOptions()
{
    QFETCH(QString, path);
    const QString text = Read(path);
    QVERIFY2(!text.isEmpty(), qPrintable(path));
    const Options docs = path.endsWith(".md") ? FromReadme(text) : FromManPage(text);
    // QMap returns its keys sorted, so the order in the documents doesn't matter. Once the keys
    // agree, each lookup below finds a real entry.
    QCOMPARE(docs.keys(), Help.keys());
    for (auto option = Help.cbegin(); option != Help.cend(); ++option) {
        const Shown& shown = docs.value(option.key());
        QVERIFY2(shown.ValueName == option->ValueName, qPrintable(option.key()));
        // Where the messages are depends on the installation: the pages
        // give the rule, --help the folder it picked.
        if (option.key() == "--message-dir")
            QVERIFY2(shown.Default.contains("~/.local/share/korvelfm"), qPrintable(shown.Default));
        else
            QVERIFY2(shown.Default == option->Default,
                     qPrintable(option.key() + ": " + shown.Default + " / " + option->Default));
    }
}

// As built, the program's folder is its own to write.
void TestOptionDocs::helpShowsTheFolderInUse()
{
    const QString folder = QFileInfo(KORVELFM_PATH).absolutePath();
    if (!QFileInfo(folder).isWritable())
        QSKIP("the program's folder is not writable");
    QCOMPARE(Help.value("--message-dir").Default, folder);
}

QTEST_GUILESS_MAIN(TestOptionDocs)
#include "tst_optiondocs.moc"
