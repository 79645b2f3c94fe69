#include "engines/offline_tool_queue.h"

#include "platform/serial_queue.h"

SerialQueue& offlineCLIQueue() {
    // Never destroyed: runs may still be under way when static destructors run.
    static SerialQueue* queue =
        new SerialQueue(QStringLiteral("com.murmelot.offline.cli.singleton"));
    return *queue;
}
