#pragma once

class SerialQueue;

// The one queue for the whole process on which every external recognition run of every
// channel and engine happens, one at a time, in the order queued
// ("com.murmelot.offline.cli.singleton"). Made on first use and kept for the whole run.
SerialQueue& offlineCLIQueue();
