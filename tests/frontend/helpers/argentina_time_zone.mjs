// Imported first by the tests whose expected texts are shop times in Argentina: it sets the
// process's zone before any module under test reads local time, so the file gives the same
// answer whatever zone it is started in (node reads TZ again when it changes).

process.env.TZ = "America/Argentina/Buenos_Aires";
