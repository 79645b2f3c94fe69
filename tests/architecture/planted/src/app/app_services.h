// The planted tree's composition root.
#pragma once

class AppServices {};
