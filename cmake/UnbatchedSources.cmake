# Library and benchmark files that keldorn_batches compiles alone, by their paths from
# the repository root. Each defines at file scope a name that a file before it in its
# batch also defines (a helper, a constant or a type of the same name in an anonymous
# namespace), reads a name that an earlier file's anonymous namespace makes ambiguous,
# defines a macro before its includes, or holds an anonymous-namespace type in a
# header's class, which GCC accepts only in the file it compiles. A file leaves this
# list when its clashing names become its own (a name of its file, a namespace of its
# own, or the one shared helper it copied); a new file whose batch then fails to compile
# names the clash in the error and gets names of its own or goes here.
set(KELDORN_UNBATCHED_SOURCES
)
