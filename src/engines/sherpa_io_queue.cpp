#include "engines/sherpa_io_queue.h"

#include "platform/serial_queue.h"

SerialQueue& sherpaIOQueue() {
    // Deliberately leaked: its thread must outlive every server it started.
    static SerialQueue* queue = new SerialQueue(QStringLiteral("com.murmelot.sherpa.io"));
    return *queue;
}
