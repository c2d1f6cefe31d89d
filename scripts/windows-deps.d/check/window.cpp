// Opens a window with the widgets the program uses, in Fusion, and writes what Qt found on this
// system into a report file: the platform plugin, the style, the fonts it resolved, the image
// formats and whether a system tray is there. "painted" follows once the window was drawn, so a
// screenshot can be taken; the program quits after the given number of milliseconds.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class Report {
  public:
    explicit Report(const QString& path) : _file(path) {
        _file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    }
    void line(const QString& text) {
        _file.write(text.toUtf8() + '\n');
        _file.flush();
    }

  private:
    QFile _file;
};

class Window : public QWidget {
  public:
    explicit Window(Report& report) : _report(report) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!_painted) {
            _painted = true;
            // Reported once the backing store was flushed, after this paint pass.
            QTimer::singleShot(0, this, [this] { _report.line("painted"); });
        }
    }

  private:
    Report& _report;
    bool _painted = false;
};

QString resolved(const QFont& font) {
    return font.family() + " -> " + QFontInfo(font).family();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 3) {
        return 2;
    }
    Report report(QString::fromLocal8Bit(argv[1]));
    const int lifetime_ms = QString::fromLocal8Bit(argv[2]).toInt();

    QApplication::setStyle(QStyleFactory::create("Fusion"));
    report.line("platform: " + QGuiApplication::platformName());
    report.line("style: " + QApplication::style()->name());
    report.line("styles: " + QStyleFactory::keys().join(' '));
    report.line(QString("tray: ") +
                (QSystemTrayIcon::isSystemTrayAvailable() ? "available" : "not available"));
    QStringList formats;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        formats << QString::fromLatin1(format);
    }
    report.line("image formats: " + formats.join(' '));
    report.line("default font: " + resolved(QApplication::font()));
    report.line("font families: " + QFontDatabase::families().join(", "));

    Window window(report);
    window.setWindowTitle("Panelora Windows libraries check");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("The default font: The quick brown fox jumps over the lazy dog"));
    auto* arial = new QLabel("Arial 14 bold: Server IP to type if autodetection fails");
    arial->setFont(QFont("Arial", 14, QFont::Bold));
    layout->addWidget(arial);
    auto* consolas = new QLabel(R"({"windows": [1, 2, 3]}  Consolas 11)");
    QFont fixed("Consolas", 11);
    fixed.setStyleHint(QFont::Monospace);
    consolas->setFont(fixed);
    layout->addWidget(consolas);
    report.line("arial: " + resolved(arial->font()));
    report.line("consolas: " + resolved(fixed));
    auto* edit = new QLineEdit("A line to edit");
    layout->addWidget(edit);
    auto* check = new QCheckBox("Debug Mode");
    check->setChecked(true);
    layout->addWidget(check);
    auto* choice = new QComboBox;
    choice->addItems({"PFD", "MFD", "EICAS"});
    layout->addWidget(choice);
    layout->addWidget(new QPushButton("Copy Logs"));
    layout->addWidget(new QPushButton(QString::fromUtf8("\U0001F504 Scan  \U0001F4BE Save Image")));
    window.resize(560, 330);
    window.show();

    QTimer::singleShot(lifetime_ms, &application, &QApplication::quit);
    const int status = QApplication::exec();
    report.line("quit");
    return status;
}
