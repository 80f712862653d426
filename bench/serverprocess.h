#pragma once

#include <QProcess>
#include <QStringList>

// The benchmarks' loopback server, started as a process of its own for as long as this
// object lives.
class ServerProcess final
{
public:
    explicit ServerProcess(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(LYROBIN_LOOPBACK_SERVER), arguments);
        if (m_process.waitForReadyRead(60000)) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("port="))
                m_port = line.mid(5).toInt();
        }
    }
    ~ServerProcess()
    {
        m_process.closeWriteChannel(); // the server ends when its input closes
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    int port() const { return m_port; }
    // Sends `line` to the server and returns the line it answers with.
    QByteArray ask(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(10000);
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        return m_process.readLine().trimmed();
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QProcess m_process;
    int m_port = 0;
};
