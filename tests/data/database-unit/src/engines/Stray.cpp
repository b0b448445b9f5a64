// An engine that keeps a statement of the driver.
void Keep(Session& session) { static soci::statement* kept = new soci::statement(session.sql()); }
