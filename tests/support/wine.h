#pragma once
// Whether the test program runs under Wine rather than Windows: some Windows behaviours (stream
// listing, enforced access rights) only Windows can show, and their tests skip under Wine.

bool RunningUnderWine();
