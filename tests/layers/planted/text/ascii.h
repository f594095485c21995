// The text layer includes nothing of the project.
