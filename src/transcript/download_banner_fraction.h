#pragma once

// The value the model-download banner's bar shows for a reported fraction: held within
// 0…1, with a fraction that is not a number shown as 0.
double downloadBannerFraction(double fraction);
