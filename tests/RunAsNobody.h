#ifndef RUNASNOBODY_H
#define RUNASNOBODY_H

#include <QByteArray>
#include <functional>

// Root reads and writes every file, so what an unprivileged user meets is
// tried in a child process as nobody. The child runs `work`, which returns
// its exit code and may leave a text in *output for the parent. Returns the
// child's exit code (100 when it could not become nobody, 101 when its text
// did not reach the parent), or -1 when it did not end normally. The caller
// must be root.
int RunAsNobody(const std::function<int(QByteArray* output)>& work, QByteArray* output);

#endif
