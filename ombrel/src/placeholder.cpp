namespace ombrel {}
