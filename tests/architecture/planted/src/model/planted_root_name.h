// A source outside src/app that declares the composition root to take it as a parameter:
// the include check must name this file.
#pragma once

class AppServices;

void planted(AppServices& services);
